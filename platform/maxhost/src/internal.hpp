// Host-internal records shared by the host's source files. Not installed.
#pragma once

#include "maxhost/harness.hpp"
#include "maxhost/mspapi.h"

#include <atomic>
#include <cstdarg>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace maxhost::detail {

struct Cord;

struct MethodEntry {
  method fn = nullptr;
  std::vector<short> kinds;  // A_GIMME or A_CANT alone, or typed kinds
};

struct ClassImpl {
  std::unordered_map<t_symbol *, MethodEntry> methods;
  std::vector<t_object *> attrs;  // class attributes in creation order
  std::vector<short> newKinds;
  t_symbol *nameSpace = nullptr;
  bool dsp = false;
};

// A signal fed into an inlet: whole samples, or a source asked for each vector into `block`.
struct InputFeed {
  std::vector<double> samples;
  InputSource source;
  std::vector<double> block;
};

struct Outlet {
  t_object *owner = nullptr;
  bool signal = false;
  std::vector<Cord *> cords;  // in patch line order
};

// Host bookkeeping of one object (o_host).
struct ObjectState {
  std::vector<Outlet *> outlets;  // left to right
  std::map<long, long *> proxies;  // inlet number -> where to write it
  std::map<long, char> typedInlets;  // 'i' or 'f'
  std::vector<std::pair<t_symbol *, t_object *>> obex;
  std::vector<t_object *> attrs;  // instance attributes
  t_object *box = nullptr;
  long currentInlet = 0;
  long signalInlets = 0;
  bool dsp = false;
  int refcount = 1;
  const void *regNs = nullptr;  // a name-space symbol or an owner object
  t_symbol *regName = nullptr;
};

// Host classes: a record with the header and an implementation pointer.
template <class Impl>
struct HostRecord {
  t_object ob;
  Impl *impl;
};

struct AttrImpl {
  t_symbol *name = nullptr;
  t_symbol *type = nullptr;
  long flags = 0;
  method getter = nullptr;
  method setter = nullptr;
  long offset = 0;
  long offsetcount = 0;
  long size = 1;     // capacity
  bool array = false;
  bool selfStored = false;    // value kept here (attribute attributes, format attributes)
  std::vector<t_atom> value;  // self-stored value
  bool clip = false;
  double clipMin = 0, clipMax = 0;
  bool useMin = false, useMax = false;
  bool ownsObjectValue = false;
};
using AttrRecord = HostRecord<AttrImpl>;

struct DictEntry {
  t_symbol *key;
  t_atom value;  // A_OBJ for atom arrays, dictionaries and objects (owned)
};
struct DictImpl {
  std::vector<DictEntry> entries;  // insertion order
  t_symbol *registeredName = nullptr;
  int refs = 0;
};
using DictRecord = HostRecord<DictImpl>;

struct AtomArrayImpl {
  std::vector<t_atom> atoms;
};
using AtomArrayRecord = HostRecord<AtomArrayImpl>;

struct BinbufImpl {
  std::vector<std::vector<t_atom>> lines;
};
using BinbufRecord = HostRecord<BinbufImpl>;

struct ClockImpl {
  void *owner = nullptr;
  method fn = nullptr;
  bool armed = false;
  double due = 0;
  uint64_t seq = 0;
};
using ClockRecord = HostRecord<ClockImpl>;

struct BoxImpl {
  t_object *object = nullptr;
  t_object *patcher = nullptr;
  std::string text;
  SavedAttributes saved;
  std::map<t_symbol *, std::vector<t_atom>> boxAttrs;  // the box's own attributes
  std::vector<double> rect;                           // optional: set once "patching_rect" is
  uint64_t order = 0;
};
using BoxRecord = HostRecord<BoxImpl>;

struct Cord {
  t_object *srcBox;
  int outlet;
  t_object *dstBox;
  int inlet;
  t_object *line = nullptr;  // the cord as an object (jpatchline_*)
};

struct PatcherImpl {
  std::vector<t_object *> boxes;  // creation order
  std::vector<Cord *> cords;      // line order
};
using PatcherRecord = HostRecord<PatcherImpl>;

struct DeferredCall {
  void *ob;
  method fn;
  t_symbol *s;
  std::vector<t_atom> atoms;
};

struct PerformEntry {
  t_object *x;
  t_perfroutine64 fn;
  long flags;
  void *user;
};

struct Perform32Entry {
  t_perfroutine fn;
  std::vector<t_int> w;  // w[0] the routine, then its values
};

struct DspNode {
  t_object *box;
  t_object *x;
  std::vector<std::vector<double>> inStore, outStore;
  std::vector<double *> ins, outs;
  std::vector<std::vector<std::pair<DspNode *, int>>> sources;  // per signal inlet
  std::vector<PerformEntry> performs;
  // 32-bit chain: single-precision copies of the inlets and outlets around its perform routines
  bool chain32 = false;
  std::vector<std::vector<float>> in32, out32;
  std::vector<t_signal> signals;
  std::vector<Perform32Entry> performs32;
};

struct Global {
  std::recursive_mutex mutex;  // host structures (main thread side)
  std::mutex captureMutex;
  // classes
  std::map<std::pair<t_symbol *, t_symbol *>, t_class *> classes;  // (namespace, name)
  std::vector<t_class *> allClasses;
  t_class *attrClass = nullptr, *dictClass = nullptr, *atomarrayClass = nullptr,
          *binbufClass = nullptr, *clockClass = nullptr, *boxClass = nullptr,
          *patcherClass = nullptr, *dsp64Class = nullptr;
  // registry
  std::map<std::pair<const void *, t_symbol *>, t_object *> registry;  // (name space or owner, name)
  std::map<t_symbol *, t_object *> dictRegistry;
  // loading
  std::vector<std::string> searchPath;
  std::string defaultPath;
  std::vector<std::string> loadedModules;
  std::vector<std::string> pathTable;  // path id - 1 -> folder
  // time, clocks, queue
  std::atomic<double> now{0};  // read from every thread, advanced by the signal pass
  uint64_t clockSeq = 0;
  std::vector<ClockImpl *> clocks;
  std::deque<DeferredCall> queue;
  std::thread::id mainThread;
  // patch
  t_object *patcher = nullptr;
  uint64_t boxOrder = 0;
  double samplerate = 44100;
  long vectorsize = 64;
  long iobuffer = 0, interrupt = 0;
  bool dspEverStarted = false;
  std::atomic<bool> dspRunning{false};
  bool chain32 = false;  // "dsp" in place of "dsp64" where a class has it
  std::vector<std::unique_ptr<DspNode>> chain;
  DspNode *buildingNode = nullptr;
  t_object *dsp64obj = nullptr;
  std::map<std::pair<t_object *, int>, InputFeed> inputs;
  std::map<std::pair<t_object *, int>, std::vector<double>> recordings;
  long samplesRun = 0;
  // captures
  std::vector<PostRecord> posts;
  std::vector<OutletRecord> outletMsgs;
  std::vector<NotifyRecord> notifies;
  std::vector<std::string> missedFiles;  // names locatefile_extended found nowhere
  std::function<void(const PostRecord &)> postHook;
  // dialogs
  DialogScript saveAnswer{true, {}}, openAnswer{true, {}};
  bool hostActive = false;
  int depth = 0;
  // cords, graphs and editors
  t_class *lineClass = nullptr, *graphClass = nullptr, *jedClass = nullptr;
  std::vector<t_object *> editors;  // live "jed" windows, oldest first
};

Global &G();

// internal helpers
ObjectState *state(void *x);
ClassImpl *cimpl(t_class *c);
bool isLive(void *x);
t_class *hostClass(const char *name, long size, method freefn);
void *allocHost(t_class *c, void *impl);
template <class Impl>
Impl *implOf(void *x) {
  return x ? static_cast<HostRecord<Impl> *>(x)->impl : nullptr;
}
bool isA(void *x, t_class *c);
void deliver(t_object *x, long inlet, t_symbol *sel, long ac, t_atom *av);
void postv(int level, t_object *x, const char *fmt, va_list ap);
void initHostClasses();
void ensureInit();
void patcherConnect(Cord *c);
void patcherDisconnect(Cord *c);
// Cords as objects, cord notifications and the editor class (graph.cpp, editor.cpp).
void initGraphClasses();
t_object *newCordLine(Cord *c);
bool cordAccepted(const Cord &c);
void notifyCord(const Cord &c, long type);
void cordEndpoint(const Cord &c, double *x, double *y);
void removeObjectFromDsp(t_object *x);
void purgeDeferred(void *ob);
AttrImpl *attrImpl(t_object *attr);
t_object *findAttr(void *x, t_symbol *name, bool includeBox = true);
void setAtomsOnAttr(t_object *attr, long ac, const t_atom *av);
std::string atomsToText(long ac, const t_atom *av);          // display form (harness, log)
std::string atomsToParsableText(long ac, const t_atom *av);  // reads back as the same atoms
std::vector<t_atom> parseText(const std::string &text);
extern thread_local bool t_inPerform;
extern std::atomic<long> g_performAllocs;
void installAllocHooks();

}  // namespace maxhost::detail
