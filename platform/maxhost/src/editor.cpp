// The text editor window "jed": text, title and scratch flag; saving and closing as a user would.
#include "internal.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

using namespace maxhost;
using namespace maxhost::detail;

namespace {

// text is a handle that always holds a NUL-terminated string. scratch and title are reached as
// attributes through their offsetof positions.
struct t_jed {
  t_object ob;
  t_object *owner;
  t_atom_long scratch;
  t_symbol *title;
  char **text;  // handle, NUL-terminated
};

// Each new editor is appended to the editors list. editorOf searches that list from its end, so
// the newest editor of an owner wins.
t_jed *jedNew(t_object *owner) {
  auto *x = static_cast<t_jed *>(object_alloc(G().jedClass));
  if (!x) return nullptr;
  x->owner = owner;
  x->title = gensym("Untitled");
  x->text = sysmem_newhandleclear(1);
  G().editors.push_back(&x->ob);
  return x;
}

// Once unlisted, the pointer is rejected by asJed, so the Host editor calls refuse it.
void jedFree(t_jed *x) {
  sysmem_freehandle(x->text);
  auto &eds = G().editors;
  eds.erase(std::remove(eds.begin(), eds.end(), &x->ob), eds.end());
}

// A null text counts as empty. The handle is resized to length + 1 so the copy includes the
// terminator. If the resize fails, the old text stays.
void jedSetText(t_jed *x, const char *text, t_symbol *) {
  if (!text) text = "";
  long n = static_cast<long>(std::strlen(text));
  if (sysmem_resizehandle(x->text, n + 1) == MAX_ERR_NONE) std::memcpy(*x->text, text, static_cast<size_t>(n) + 1);
}

// Only open windows answer (a closed window's pointer is stale).
t_jed *asJed(t_object *ed) {
  auto &eds = G().editors;
  return std::find(eds.begin(), eds.end(), ed) != eds.end() ? reinterpret_cast<t_jed *>(ed) : nullptr;
}

}  // namespace

namespace maxhost::detail {

void initEditorClass() {
  Global &g = G();
  g.jedClass = class_new("jed", reinterpret_cast<method>(jedNew), reinterpret_cast<method>(jedFree),
                         sizeof(t_jed), nullptr, A_CANT, 0);
  class_addmethod(g.jedClass, reinterpret_cast<method>(jedSetText), "settext", A_CANT, 0);
  class_addattr(g.jedClass, attr_offset_new("scratch", gensym("long"), 0, nullptr, nullptr,
                                            offsetof(t_jed, scratch)));
  class_addattr(g.jedClass, attr_offset_new("title", gensym("symbol"), 0, nullptr, nullptr,
                                            offsetof(t_jed, title)));
  // The class is registered in the "nobox" namespace, and settext is A_CANT, so it is called with
  // C arguments rather than atoms.
  class_register(gensym("nobox"), g.jedClass);
}

}  // namespace maxhost::detail

namespace maxhost {

t_object *Host::editorOf(t_object *box) const {
  t_object *x = jbox_get_object(box);
  if (!isLive(x)) return nullptr;
  auto &eds = G().editors;
  for (auto it = eds.rbegin(); it != eds.rend(); ++it)
    if (reinterpret_cast<t_jed *>(*it)->owner == x) return *it;
  return nullptr;
}

std::vector<t_object *> Host::editors() const { return G().editors; }

std::string Host::editorText(t_object *ed) const {
  t_jed *x = asJed(ed);
  return x ? std::string(*x->text) : std::string();
}

bool Host::editorEdit(t_object *ed, const std::string &text) {
  t_jed *x = asJed(ed);
  if (!x) return false;
  jedSetText(x, text.c_str(), nullptr);
  return true;
}

bool Host::editorSave(t_object *ed, const std::string &path, std::string *err) {
  t_jed *x = asJed(ed);
  if (!x) {
    if (err) *err = "no such editor";
    return false;
  }
  long size = static_cast<long>(std::strlen(*x->text));
  t_symbol *edsave = gensym("edsave");
  // The owner's edsave gets the first chance. A nonzero return means the owner saved the text, and
  // the file at path is left alone.
  if (isLive(x->owner) && object_getmethod(x->owner, edsave) &&
      reinterpret_cast<intptr_t>(object_method(x->owner, edsave, x->text, size)) != 0)
    return true;
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) {
    if (err) *err = "cannot write " + path;
    return false;
  }
  // The text is written without its terminator. A failed fclose also counts as a failed write.
  bool ok = std::fwrite(*x->text, 1, static_cast<size_t>(size), f) == static_cast<size_t>(size);
  ok = std::fclose(f) == 0 && ok;
  if (!ok && err) *err = "cannot write " + path;
  return ok;
}

bool Host::editorClose(t_object *ed) {
  t_jed *x = asJed(ed);
  if (!x) return false;
  t_symbol *edclose = gensym("edclose");
  // The owner's edclose may free the editor itself, so the list is checked again before
  // object_free. The call returns true either way.
  if (isLive(x->owner) && object_getmethod(x->owner, edclose))
    object_method(x->owner, edclose, x->text, static_cast<long>(std::strlen(*x->text)));
  auto &eds = G().editors;  // unless the owner freed it meanwhile
  if (std::find(eds.begin(), eds.end(), ed) != eds.end()) object_free(ed);
  return true;
}

void Host::moveBox(t_object *box, double left, double top) {
  if (!isA(box, G().boxClass)) return;
  std::vector<t_atom> r(4);
  auto *b = implOf<BoxImpl>(box);
  // Width and height are kept from the current rect, and missing entries count as 0. Only left and
  // top change.
  for (size_t i = 0; i < 4; ++i) atom_setfloat(&r[i], i < b->rect.size() ? b->rect[i] : 0.0);
  atom_setfloat(&r[0], left);
  atom_setfloat(&r[1], top);
  object_attr_setvalueof(box, gensym("patching_rect"), 4, r.data());
  // The cords into the box changed their end points: their sources may reorder them.
  for (Cord *c : std::vector<Cord *>(implOf<PatcherImpl>(G().patcher)->cords))
    if (c->dstBox == box) notifyCord(*c, PATCHLINE_ORDER);
}

}  // namespace maxhost
