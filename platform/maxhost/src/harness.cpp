// The harness: one patch, captures and the host's hand controls.
#include "internal.hpp"

#include <algorithm>
#include <cstring>
#include <dlfcn.h>
#include <sys/stat.h>

using namespace maxhost;
using namespace maxhost::detail;

namespace maxhost::detail {
t_object *newBox(t_object *patcher, const std::string &text);
void attachObject(t_object *box, t_object *x);
int inletCount(t_object *x);
std::vector<std::vector<t_atom>> binbufLines(t_object *b);
}  // namespace maxhost::detail

namespace maxhost {

// Resets the single shared Global for a new session and aborts if another Host is still active,
// because every Host reads and writes that same state. ensureInit runs first so that patcherClass
// and dsp64Class exist before allocHost uses them.
Host::Host() {
  ensureInit();
  installAllocHooks();
  Global &g = G();
  if (g.hostActive) std::abort();  // one Host at a time
  g.hostActive = true;
  g.mainThread = std::this_thread::get_id();
  g.now = 0;
  g.samplesRun = 0;
  g.samplerate = 44100;
  g.vectorsize = 64;
  g.iobuffer = g.interrupt = 0;
  g.dspEverStarted = false;
  g.chain32 = false;
  // Until a script sets them, both the save and open dialogs answer true with an empty value.
  g.saveAnswer = g.openAnswer = DialogScript{true, {}};
  g.patcher = static_cast<t_object *>(allocHost(g.patcherClass, new PatcherImpl()));
  g.dsp64obj = static_cast<t_object *>(allocHost(g.dsp64Class, nullptr));
  // Captures, and file names missed while no Host was active, are discarded so that this session
  // starts empty.
  clearCaptures();
  takeMissedFiles();
}

// Tears down in order: DSP is stopped, then every box is freed through freeAll, then the patcher
// and the dsp64 object. The global tables keyed by objects are cleared after that.
Host::~Host() {
  Global &g = G();
  stopDsp();
  freeAll();
  object_free(g.patcher);
  object_free(g.dsp64obj);
  g.patcher = g.dsp64obj = nullptr;
  g.queue.clear();
  g.inputs.clear();
  g.recordings.clear();
  for (auto it = g.dictRegistry.begin(); it != g.dictRegistry.end();) {
    t_object *d = it->second;
    // The entry leaves the map and registeredName is cleared before the dictionary is freed, so
    // the free never finds it still registered.
    it = g.dictRegistry.erase(it);
    implOf<DictImpl>(d)->registeredName = nullptr;
    object_free(d);
  }
  g.postHook = nullptr;
  g.hostActive = false;
}

// The directory is added only once. Directories are searched in the order they were added, and
// loadClass stops at the first hit.
void Host::addSearchPath(const std::string &dir) {
  auto &sp = G().searchPath;
  if (std::find(sp.begin(), sp.end(), dir) == sp.end()) sp.push_back(dir);
}
void Host::clearSearchPath() { G().searchPath.clear(); }
void Host::setDefaultPath(const std::string &dir) { G().defaultPath = dir; }

// Returns true at once if the class is already registered under "box". Otherwise it takes the
// first search directory holding name + ".so". For "foo~" with dirs {"/a","/b"}, it tries
// "/a/foo~.so" and then "/b/foo~.so". It opens that module, runs its "main", and checks the
// registration again.
bool Host::loadClass(const std::string &name, std::string *err) {
  t_symbol *box = gensym("box");
  if (class_findbyname(box, gensym(name.c_str()))) return true;
  std::string file = name + ".so", found;
  for (const std::string &d : G().searchPath) {
    struct stat st;
    std::string p = d + "/" + file;
    if (::stat(p.c_str(), &st) == 0) { found = p; break; }
  }
  if (found.empty()) {
    if (err) *err = "no class \"" + name + "\": " + file + " is not on the search path";
    return false;
  }
  auto &mods = G().loadedModules;
  // A path in loadedModules is never opened or run a second time. If its main did not register the
  // class, the error at the end reports it.
  if (std::find(mods.begin(), mods.end(), found) == mods.end()) {
    // Modules stay loaded until the process ends; each has its own "main".
    void *h = dlopen(found.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
      if (err) *err = "cannot load " + found + ": " + dlerror();
      return false;
    }
    auto entry = reinterpret_cast<int (*)(void)>(dlsym(h, "main"));
    if (!entry) {
      if (err) *err = found + " has no entry point \"main\"";
      return false;
    }
    mods.push_back(found);
    entry();
  }
  if (class_findbyname(box, gensym(name.c_str()))) return true;
  if (err) *err = found + " did not register the class \"" + name + "\"";
  return false;
}

void Host::registerSetup(void (*setup)()) {
  if (setup) setup();
}

// The values are stored as given, with no range check.
void Host::configure(double samplerate, long vectorsize, long iobuffer, long interrupt) {
  Global &g = G();
  g.samplerate = samplerate;
  g.vectorsize = vectorsize;
  g.iobuffer = iobuffer;
  g.interrupt = interrupt;
}

// The first word must be a symbol naming the class, and the rest are creation arguments. The box
// exists in the patcher before the object is made, so the object can find it through "#B" while it
// is being constructed.
t_object *Host::createBox(const std::string &text, const SavedAttributes &saved, std::string *err) {
  Global &g = G();
  std::vector<t_atom> words = parseText(text);
  if (words.empty() || words[0].a_type != A_SYM) {
    if (err) *err = "empty box text";
    return nullptr;
  }
  t_symbol *cls = words[0].a_w.w_sym;
  if (!loadClass(cls->s_name, err)) return nullptr;
  t_class *c = class_findbyname(gensym("box"), cls);
  t_object *box = newBox(g.patcher, text);
  if (!box) {
    if (err) *err = "out of memory";
    return nullptr;
  }
  implOf<BoxImpl>(box)->saved = saved;
  // The box's saved attributes as a dictionary (bound to "#D" while the object is made).
  t_dictionary *savedDict = dictionary_new();
  for (auto &kv : saved)
    dictionary_appendatoms(savedDict, gensym(kv.first.c_str()), static_cast<long>(kv.second.size()),
                           const_cast<t_atom *>(kv.second.data()));
  std::vector<t_atom> args(words.begin() + 1, words.end());
  t_dictionary *creation = nullptr;
  // Dictionary classes also receive a creation dictionary as a trailing object atom. It holds the
  // saved attributes plus each "@name values" group. For "foo 1 @size 3 4 @mode x", the offset is
  // 1: "size" gets 3 4 and "mode" gets x. The @ words also stay in args.
  if (c->c_flags & CLASS_FLAG_NEWDICTIONARY) {
    creation = dictionary_new();
    dictionary_copyunique(creation, savedDict);
    long off = attr_args_offset(static_cast<short>(args.size()), args.data());
    for (long i = off; i < static_cast<long>(args.size());) {
      long j = i + 1;
      while (j < static_cast<long>(args.size()) && !(args[j].a_type == A_SYM && args[j].a_w.w_sym->s_name[0] == '@')) ++j;
      // s_name + 1 drops the '@' from the key, and j - i - 1 counts only the values after it.
      dictionary_appendatoms(creation, gensym(args[i].a_w.w_sym->s_name + 1), j - i - 1, args.data() + i + 1);
      i = j;
    }
    t_atom a;
    atom_setobj(&a, creation);
    args.push_back(a);
  }
  t_symbol *sB = gensym("#B"), *sP = gensym("#P"), *sD = gensym("#D");
  // The old bindings are kept and restored after creation, so a box made while another box is
  // being made leaves the outer bindings in place.
  t_object *oldB = sB->s_thing, *oldP = sP->s_thing, *oldD = sD->s_thing;
  sB->s_thing = box;
  sP->s_thing = g.patcher;
  sD->s_thing = reinterpret_cast<t_object *>(savedDict);
  auto *x = static_cast<t_object *>(object_new_typed(gensym("box"), cls, static_cast<long>(args.size()), args.data()));
  sB->s_thing = oldB;
  sP->s_thing = oldP;
  sD->s_thing = oldD;
  if (creation) object_free(creation);
  // On failure the box is taken back out of the patcher's list and freed, so no empty box remains.
  if (!isLive(x)) {
    object_free(savedDict);
    auto &bx = implOf<PatcherImpl>(g.patcher)->boxes;
    bx.erase(std::remove(bx.begin(), bx.end(), box), bx.end());
    object_free(box);
    if (err) *err = "could not create \"" + text + "\"";
    return nullptr;
  }
  attachObject(box, x);
  // For plain classes, only saved entries naming an attribute the new object has are applied.
  // Other entries are ignored.
  if (!(c->c_flags & CLASS_FLAG_NEWDICTIONARY)) {
    // Saved attributes of plain classes are applied after creation.
    for (auto &kv : saved)
      if (findAttr(x, gensym(kv.first.c_str())))
        object_attr_setvalueof(x, gensym(kv.first.c_str()), static_cast<long>(kv.second.size()),
                               const_cast<t_atom *>(kv.second.data()));
  }
  object_free(savedDict);
  return box;
}

// Checks run in this order: both ends are boxes, the outlet and inlet are in range, the cord is
// not a duplicate, and cordAccepted agrees. Each failure writes err if it is given and returns
// false.
bool Host::connect(t_object *src, int outlet, t_object *dst, int inlet, std::string *err) {
  auto fail = [&](const std::string &m) { if (err) *err = m; return false; };
  if (!isA(src, G().boxClass) || !isA(dst, G().boxClass)) return fail("no such box");
  if (outlet < 0 || outlet >= numOutlets(src))
    return fail("\"" + implOf<BoxImpl>(src)->text + "\" has no outlet " + std::to_string(outlet));
  if (inlet < 0 || inlet >= numInlets(dst))
    return fail("\"" + implOf<BoxImpl>(dst)->text + "\" has no inlet " + std::to_string(inlet));
  for (Cord *c : implOf<PatcherImpl>(G().patcher)->cords)
    if (c->srcBox == src && c->outlet == outlet && c->dstBox == dst && c->inlet == inlet) return fail("already connected");
  // A stack probe is tested first, so a refused connection never allocates a Cord or a line
  // object.
  Cord probe{src, outlet, dst, inlet};
  if (!cordAccepted(probe)) return fail("connection refused");
  auto *cord = new Cord{src, outlet, dst, inlet};
  cord->line = newCordLine(cord);
  patcherConnect(cord);
  notifyCord(*cord, PATCHLINE_CONNECT);
  return true;
}

// Listeners are notified while the cord is still in the patcher. Only the first exact match is
// removed, and connect refuses duplicates.
bool Host::disconnect(t_object *src, int outlet, t_object *dst, int inlet) {
  for (Cord *c : implOf<PatcherImpl>(G().patcher)->cords)
    if (c->srcBox == src && c->outlet == outlet && c->dstBox == dst && c->inlet == inlet) {
      notifyCord(*c, PATCHLINE_DISCONNECT);
      patcherDisconnect(c);
      return true;
    }
  return false;
}

// Anything that is not a box is ignored. The loop walks a copy of the cord list because
// patcherDisconnect edits the original.
void Host::freeBox(t_object *box) {
  Global &g = G();
  if (!isA(box, g.boxClass)) return;
  auto *p = implOf<PatcherImpl>(g.patcher);
  for (Cord *c : std::vector<Cord *>(p->cords))
    if (c->srcBox == box || c->dstBox == box) {
      notifyCord(*c, PATCHLINE_DISCONNECT);
      patcherDisconnect(c);
    }
  {
    // processVector walks these on the audio side: they go under the chain's lock.
    std::lock_guard<std::recursive_mutex> lock(g.mutex);
    // Input feeds and recordings are keyed by (box, inlet), so every key naming this box goes.
    for (auto it = g.inputs.begin(); it != g.inputs.end();) it = it->first.first == box ? g.inputs.erase(it) : std::next(it);
    for (auto it = g.recordings.begin(); it != g.recordings.end();)
      it = it->first.first == box ? g.recordings.erase(it) : std::next(it);
  }
  t_object *x = jbox_get_object(box);
  // The box's object is freed only if it is still live, and then the box leaves the creation-order
  // list.
  if (isLive(x)) object_free(x);
  p->boxes.erase(std::remove(p->boxes.begin(), p->boxes.end(), box), p->boxes.end());
  object_free(box);
}

void Host::freeAll() {
  if (!G().patcher) return;
  // A copy is taken because freeBox edits the patcher's list. Boxes are freed newest first.
  auto boxes = implOf<PatcherImpl>(G().patcher)->boxes;
  for (auto it = boxes.rbegin(); it != boxes.rend(); ++it) freeBox(*it);
}

int Host::numInlets(t_object *box) const { return inletCount(jbox_get_object(box)); }
int Host::numOutlets(t_object *box) const {
  t_object *x = jbox_get_object(box);
  // A box whose object is not live reports 0 outlets.
  return isLive(x) ? static_cast<int>(state(x)->outlets.size()) : 0;
}
bool Host::outletIsSignal(t_object *box, int outlet) const {
  t_object *x = jbox_get_object(box);
  // Out-of-range or dead outlets report false rather than failing.
  if (!isLive(x) || outlet < 0 || outlet >= static_cast<int>(state(x)->outlets.size())) return false;
  return state(x)->outlets[static_cast<size_t>(outlet)]->signal;
}
std::vector<t_object *> Host::boxes() const {
  return G().patcher ? implOf<PatcherImpl>(G().patcher)->boxes : std::vector<t_object *>{};
}

std::vector<t_atom> Host::parse(const std::string &text) { return parseText(text); }
std::string Host::toText(const std::vector<t_atom> &atoms) {
  return atomsToText(static_cast<long>(atoms.size()), atoms.data());
}

// Text becomes a message. A leading symbol is the selector, so "set 3" sends set with 3. A lone
// int sends "int", and a lone float sends "float". Anything else, such as "1 2", sends "list" with
// all the atoms. Empty text sends nothing.
void Host::send(t_object *box, int inlet, const std::string &text) {
  std::vector<t_atom> atoms = parseText(text);
  if (atoms.empty()) return;
  t_symbol *sel;
  if (atoms[0].a_type == A_SYM) {
    sel = atoms[0].a_w.w_sym;
    atoms.erase(atoms.begin());
  } else if (atoms.size() == 1 && atoms[0].a_type == A_LONG) {
    sel = gensym("int");
  } else if (atoms.size() == 1 && atoms[0].a_type == A_FLOAT) {
    sel = gensym("float");
  } else {
    sel = gensym("list");
  }
  send(box, inlet, sel, atoms);
}

// A bad inlet is reported through object_error on the object itself. The atoms are copied because
// deliver takes a mutable pointer.
void Host::send(t_object *box, int inlet, t_symbol *selector, const std::vector<t_atom> &atoms) {
  t_object *x = jbox_get_object(box);
  if (!isLive(x)) return;
  if (inlet < 0 || inlet >= numInlets(box)) {
    object_error(x, "no inlet %d", inlet);
    return;
  }
  std::vector<t_atom> copy = atoms;
  deliver(x, inlet, selector, static_cast<long>(copy.size()), copy.data());
}

std::vector<PostRecord> Host::posts() const {
  // Each capture getter returns a copy under captureMutex, so other threads can keep posting while
  // the caller reads.
  std::lock_guard<std::mutex> lock(G().captureMutex);
  return G().posts;
}
std::vector<OutletRecord> Host::outletMessages() const {
  std::lock_guard<std::mutex> lock(G().captureMutex);
  return G().outletMsgs;
}
std::vector<NotifyRecord> Host::notifications() const {
  std::lock_guard<std::mutex> lock(G().captureMutex);
  return G().notifies;
}
void Host::clearCaptures() {
  std::lock_guard<std::mutex> lock(G().captureMutex);
  G().posts.clear();
  G().outletMsgs.clear();
  G().notifies.clear();
}
// Returns the names collected so far and leaves the list empty.
std::vector<std::string> Host::takeMissedFiles() {
  std::lock_guard<std::mutex> lock(G().captureMutex);
  std::vector<std::string> out;
  out.swap(G().missedFiles);
  return out;
}
void Host::onPost(std::function<void(const PostRecord &)> fn) {
  std::lock_guard<std::mutex> lock(G().captureMutex);
  G().postHook = std::move(fn);
}
// Each post is followed by a newline, so posts "a" and "b" give "a\nb\n".
std::string Host::postText() const {
  std::string out;
  for (const PostRecord &p : posts()) out += p.text + "\n";
  return out;
}

// Time is in milliseconds and moves only through setTime and advance, plus the signal pass.
double Host::now() const { return G().now; }
void Host::setTime(double ms) { G().now = ms; }
void Host::advance(double ms) { G().now += ms; }

long Host::performAllocations() const { return g_performAllocs.load(); }
// Counts allocations made inside perform routines until it is reset here.
void Host::resetPerformAllocations() { g_performAllocs = 0; }

void Host::scriptSaveDialog(const DialogScript &answer) { G().saveAnswer = answer; }
void Host::scriptOpenDialog(const DialogScript &answer) { G().openAnswer = answer; }

// While the object's "preset" method runs, "_preset" is bound to a fresh binbuf that the method
// can write into. The old binding is then restored, and the binbuf's lines are returned.
std::vector<std::vector<t_atom>> Host::storePreset(t_object *box) {
  t_object *x = jbox_get_object(box);
  t_binbuf *b = binbuf_new();
  t_symbol *sp = gensym("_preset");
  t_object *old = sp->s_thing;
  sp->s_thing = reinterpret_cast<t_object *>(b);
  object_method(x, gensym("preset"));
  sp->s_thing = old;
  auto lines = binbufLines(reinterpret_cast<t_object *>(b));
  object_free(b);
  return lines;
}

void Host::recallPreset(t_object *box, const std::vector<t_atom> &line) {
  // The first three atoms of a stored line are dropped, and the rest go to "recallpreset". A line
  // of 5 atoms passes its last 2, and a line shorter than 3 passes nothing.
  std::vector<t_atom> values(line.begin() + std::min<size_t>(3, line.size()), line.end());
  t_object *x = jbox_get_object(box);
  object_method_typed(x, gensym("recallpreset"), static_cast<long>(values.size()), values.data(), nullptr);
}

// Returns false if the object has no getvalueof. Otherwise the object fills ac and av, the atoms
// are copied out, and av is released with sysmem_freeptr. A null av yields an empty result.
bool Host::getValueOf(t_object *box, std::vector<t_atom> &out) {
  t_object *x = jbox_get_object(box);
  if (!object_getmethod(x, gensym("getvalueof"))) return false;
  long ac = 0;
  t_atom *av = nullptr;
  object_method(x, gensym("getvalueof"), &ac, &av);
  out.assign(av, av + (av ? ac : 0));
  sysmem_freeptr(av);
  return true;
}

bool Host::setValueOf(t_object *box, const std::vector<t_atom> &values) {
  t_object *x = jbox_get_object(box);
  // Returns false if there is no setvalueof method, and true once it has been called.
  if (!object_getmethod(x, gensym("setvalueof"))) return false;
  std::vector<t_atom> copy = values;
  object_method(x, gensym("setvalueof"), static_cast<long>(copy.size()), copy.data());
  return true;
}

t_dictionary *Host::registerDictionary(const std::string &name, t_dictionary *d) {
  t_symbol *s = gensym(name.c_str());
  return dictobj_register(d, &s);
}

t_atom atomLong(t_atom_long v) { t_atom a; atom_setlong(&a, v); return a; }
t_atom atomFloat(double v) { t_atom a; atom_setfloat(&a, v); return a; }
t_atom atomSym(const char *s) { t_atom a; atom_setsym(&a, gensym(s)); return a; }
t_atom atomObj(void *o) { t_atom a; atom_setobj(&a, o); return a; }
// Atoms of different types are never equal. Floats compare exactly, and symbols compare by
// pointer, which gensym makes unique per name. Other types compare their raw value bytes.
bool atomsEqual(const t_atom &a, const t_atom &b) {
  if (a.a_type != b.a_type) return false;
  switch (a.a_type) {
    case A_LONG: return a.a_w.w_long == b.a_w.w_long;
    case A_FLOAT: return a.a_w.w_float == b.a_w.w_float;
    case A_SYM: return a.a_w.w_sym == b.a_w.w_sym;
    case A_OBJ: return a.a_w.w_obj == b.a_w.w_obj;
    default: return std::memcmp(&a.a_w, &b.a_w, sizeof a.a_w) == 0;
  }
}

}  // namespace maxhost
