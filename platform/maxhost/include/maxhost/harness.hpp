// maxhost test harness: drives the host stand-in deterministically from C++ tests and the runner.
//
// One Host exists at a time (the host API is process-global). Creating a Host resets the patch,
// the captures, the clocks, the queue and the virtual time; loaded classes and symbols persist.
#pragma once

#include "maxhost/mspapi.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace maxhost {

enum class PostLevel { Post = 0, Warning = 1, Error = 2, Bug = 3 };

struct PostRecord {
  PostLevel level;
  t_object *object;       // null for posts without object
  std::string classname;  // empty without object
  std::string text;
  double time;            // virtual host time (ms)
};

struct OutletRecord {
  t_object *object;  // the sending object
  t_object *box;     // its box (null without box)
  int outlet;        // from the left, from 0
  t_symbol *selector;
  std::vector<t_atom> atoms;
  double time;
  bool connected;
};

struct NotifyRecord {
  t_object *sender;
  t_symbol *message;
  void *data;
};

struct DialogScript {
  bool cancel = false;
  std::string path;  // full POSIX path of the chosen file
};

// Saved attributes of a box: name, then its values.
using SavedAttributes = std::vector<std::pair<std::string, std::vector<t_atom>>>;

// A signal made as it plays: called once a vector, in order, with the position of the vector's
// first sample (samples since the signal chain first ran) and the vector size; writes that many
// samples to out.
using InputSource = std::function<void(long position, long count, double *out)>;

class Host {
 public:
  Host();
  ~Host();
  Host(const Host &) = delete;
  Host &operator=(const Host &) = delete;

  // --- loading
  void addSearchPath(const std::string &dir);
  void clearSearchPath();
  void setDefaultPath(const std::string &dir);
  // Loads the module "<name>.so" from the search path and calls its main once; true when the
  // class is then known. On failure, *err explains.
  bool loadClass(const std::string &name, std::string *err = nullptr);
  // Registers classes through a set-up function linked into the test.
  void registerSetup(void (*setup)());
  // Patch settings in force from now on (sys_getsr, sys_getblksize).
  void configure(double samplerate, long vectorsize, long iobuffer = 0, long interrupt = 0);

  // --- patch
  // Creates a box from its object text ("class args @attr values"); null on failure (*err says).
  t_object *createBox(const std::string &text, const SavedAttributes &saved = {},
                      std::string *err = nullptr);
  static t_object *object(t_object *box) { return jbox_get_object(box); }
  bool connect(t_object *src, int outlet, t_object *dst, int inlet, std::string *err = nullptr);
  bool disconnect(t_object *src, int outlet, t_object *dst, int inlet);
  void freeBox(t_object *box);
  void freeAll();  // reverse creation order
  int numInlets(t_object *box) const;
  int numOutlets(t_object *box) const;
  bool outletIsSignal(t_object *box, int outlet) const;
  std::vector<t_object *> boxes() const;

  // --- messages
  // Text to atoms: integers become longs, other numbers floats, "..." keeps blanks, "," a comma.
  // A leading number gives the selector "int", "float" or "list".
  void send(t_object *box, int inlet, const std::string &text);
  void send(t_object *box, int inlet, t_symbol *selector, const std::vector<t_atom> &atoms);
  static std::vector<t_atom> parse(const std::string &text);
  static std::string toText(const std::vector<t_atom> &atoms);

  // --- captures (thread-safe)
  std::vector<PostRecord> posts() const;
  std::vector<OutletRecord> outletMessages() const;
  std::vector<NotifyRecord> notifications() const;
  void clearCaptures();
  // Called for every post as it happens (the runner prints them).
  void onPost(std::function<void(const PostRecord &)> fn);
  // Every post's text joined with newlines (for quick checks).
  std::string postText() const;
  // The file names looked for by name (locatefile_extended) and found in no folder since the
  // last call; the list is emptied.
  std::vector<std::string> takeMissedFiles();

  // --- time, clocks and the low-priority queue
  double now() const;
  void setTime(double ms);
  void advance(double ms);
  int pumpClocks();  // runs due clocks in due order (set meanwhile: next pump); the number run
  int pumpQueue();   // runs the low-priority queue (FIFO); calls queued meanwhile wait for the next pump
  void pump() { pumpClocks(); pumpQueue(); }

  // --- DSP
  // Builds the chain ("dsp64" to every signal object with its connection counts), false with
  // *err on a signal cycle.
  bool startDsp(double samplerate, long vectorsize, std::string *err = nullptr);
  void stopDsp();
  // The 32-bit chain from the next startDsp on: classes with a "dsp" method get it (single
  // precision vectors, dsp_add); the others keep "dsp64". Off for every new Host.
  void useChain32(bool on);
  bool dspRunning() const;
  // Signal fed into a signal inlet (played from the next vector on; zeros after its end).
  void setInput(t_object *box, int inlet, std::vector<double> samples);
  // The same with a signal made as it plays, so that a long render holds no whole signal.
  void setInput(t_object *box, int inlet, InputSource source);
  // Records a signal outlet from the next vector on.
  void record(t_object *box, int outlet);
  std::vector<double> recorded(t_object *box, int outlet) const;
  // Moves what the outlet recorded since the last take into `into` (its old samples are dropped
  // and its storage goes on recording), so that a long render records in bounded memory.
  void takeRecorded(t_object *box, int outlet, std::vector<double> &into);
  // One perform pass over the chain (no clocks, no queue); advances time by one vector.
  void processVector();
  // n times: due clocks, the queue, one perform pass.
  void runVectors(long n);
  void setDisabled(t_object *box, bool disabled);
  // Heap allocations counted inside perform routines since the last reset.
  long performAllocations() const;
  void resetPerformAllocations();

  // --- dialogs
  void scriptSaveDialog(const DialogScript &answer);
  void scriptOpenDialog(const DialogScript &answer);

  // --- presets and parameter storage
  // Binds "_preset" to a buffer, sends "preset" to the object, unbinds; returns the lines stored.
  std::vector<std::vector<t_atom>> storePreset(t_object *box);
  // Sends "recallpreset" with the values of a stored line (atoms after object, class, selector).
  void recallPreset(t_object *box, const std::vector<t_atom> &line);
  // Calls "getvalueof" with an empty request; the host frees the array. false when absent.
  bool getValueOf(t_object *box, std::vector<t_atom> &out);
  bool setValueOf(t_object *box, const std::vector<t_atom> &values);

  // --- dictionaries
  // Registers a dictionary under a name (before boxes are made, as the runner does).
  t_dictionary *registerDictionary(const std::string &name, t_dictionary *d);

  // --- boxes moved by the user
  // Places the box's top left corner (its "patching_rect"); the cords into it tell their sources
  // and the box of the order change.
  void moveBox(t_object *box, double left, double top);

  // --- text editor windows ("jed") as the user drives them
  t_object *editorOf(t_object *box) const;  // the box's newest open editor, or null
  std::vector<t_object *> editors() const;  // every open editor, oldest first
  std::string editorText(t_object *editor) const;
  bool editorEdit(t_object *editor, const std::string &text);  // replaces the text (a user's edit)
  // The owner's "edsave" when it handles it, else the text is written to path.
  bool editorSave(t_object *editor, const std::string &path, std::string *err = nullptr);
  // The owner's "edclose" with the text, then the window goes.
  bool editorClose(t_object *editor);
};

// Atom helpers for tests.
t_atom atomLong(t_atom_long v);
t_atom atomFloat(double v);
t_atom atomSym(const char *s);
t_atom atomObj(void *o);
bool atomsEqual(const t_atom &a, const t_atom &b);

}  // namespace maxhost
