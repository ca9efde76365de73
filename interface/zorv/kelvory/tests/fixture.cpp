#include "fixture.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace kelvory_tilde_test {

namespace rec = kelvory::recording;

const std::vector<std::string> kStringScript = {
    "new()",
    "set_precision('float')",
    "s_c1 = make_controller('DYNAMIC',1,-1,80,'s@modes')",
    "s_c2 = make_controller('DYNAMIC',1,-1,1,'s@length')",
    "s_c3 = make_controller('DYNAMIC',1,-1,94.66,'s@tension')",
    "s_c4 = make_controller('DYNAMIC',1,-1,1000,'s@density')",
    "s_c5 = make_controller('DYNAMIC',1,-1,0.001,'s@radius')",
    "s_c6_2 = make_controller('DYNAMIC',2,-1,[1.000000 9.000000],'s@young')",
    "s_c6 = make_controller('EXPRESSION',1,-1,'in(1,1)*10^in(1,2)',s_c6_2)",
    "s_c7 = make_controller('DYNAMIC',1,-1,1,'s@freq-loss')",
    "s_c8 = make_controller('DYNAMIC',1,-1,1,'s@const-loss')",
    "s = make_object('mono-string',s_c1,s_c2,s_c3,s_c4,s_c5,s_c6,s_c7,s_c8)",
    "s_pitch = make_controller('DYNAMIC',1,-1,0.000000,'s@pitch')",
    "set_pitch(s,'length',s_pitch)",
    "s_pos_in_1 = make_controller('DYNAMIC',1,-1,[0.050000],'s@access-in-1-position')",
    "s_access_in_1 = make_access(s,s_pos_in_1,'TRANS0')",
    "s_pos_out_1 = make_controller('DYNAMIC',1,-1,[0.100000],'s@access-out-1-position')",
    "s_access_out_1 = make_access(s,s_pos_out_1,'TRANS0')",
};

const std::vector<std::string> kDemoScript = [] {
  std::vector<std::string> lines = {"new()", "set_precision('float')",
                                    "pin = make_point_input(0,1.000000)",
                                    "sig = make_controller('SIGNAL',1,pin)"};
  lines.insert(lines.end(), kStringScript.begin() + 2, kStringScript.end());
  lines.insert(lines.end(), {"out_c2 = make_controller('DYNAMIC',1,-1,1,'out@gain')",
                             "out = make_point_output(s_access_out_1,0,out_c2)",
                             "pos_c2 = make_controller('DYNAMIC',1,-1,1,'pos@weight')",
                             "pos = make_connection('POSITION',s_access_in_1,sig,pos_c2)"});
  return lines;
}();

namespace {
kelvory_context* g_context = nullptr;
}

KelvoryHost::KelvoryHost(bool recording) {
  char tmpl[] = "/tmp/kelvory_tilde_XXXXXX";
  dir = mkdtemp(tmpl) ? tmpl : "/tmp";
  host.setDefaultPath(dir);
  g_context = nullptr;
  if (recording) {
    rec::start();
    rec::set_probe([](kelvory_context* c) {
      if (c) g_context = c;
      return kelvory_tilde_lock_held(c);
    });
  }
  host.registerSetup(kelvory_tilde_setup);
}

KelvoryHost::~KelvoryHost() {
  rec::set_probe(nullptr);  // probes of a test may refer to its locals
  host.freeAll();
  rec::stop();
  std::system(("rm -rf '" + dir + "'").c_str());
}

t_object* KelvoryHost::box(const std::string& text) {
  std::string err;
  t_object* b = host.createBox(text, {}, &err);
  EXPECT_NE(b, nullptr) << err;
  return b;
}

std::vector<std::string> KelvoryHost::calls(bool expect_locked) {
  std::vector<std::string> out;
  for (const rec::Call& c : rec::take()) {
    std::string name = c.name.rfind("kelvory_", 0) == 0 ? c.name.substr(8) : c.name;
    out.push_back(name + "(" + c.arguments + ")");
    if (expect_locked) {
      EXPECT_EQ(c.probe, 1) << out.back() << " without the object's mutex";
    }
  }
  return out;
}

std::vector<std::string> KelvoryHost::messages(t_object* box) {
  auto all = host.outletMessages();
  std::vector<std::string> out;
  for (size_t i = messages_seen_; i < all.size(); ++i) {
    if (all[i].box != box) continue;
    std::string text = all[i].selector->s_name;
    if (!all[i].atoms.empty()) text += " " + maxhost::Host::toText(all[i].atoms);
    out.push_back(text);
  }
  messages_seen_ = all.size();
  return out;
}

std::vector<std::string> KelvoryHost::posts() {
  auto all = host.posts();
  std::vector<std::string> out;
  for (size_t i = posts_seen_; i < all.size(); ++i) out.push_back(all[i].text);
  posts_seen_ = all.size();
  return out;
}

std::string KelvoryHost::write(const std::string& name, const std::string& text) {
  std::string path = dir + "/" + name;
  size_t slash = path.rfind('/');
  mkdir(path.substr(0, slash).c_str(), 0755);
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

kelvory_context* KelvoryHost::context() { return g_context; }

std::vector<t_atom> words(const std::string& text) {
  std::vector<t_atom> out;
  std::istringstream in(text);
  std::string w;
  while (in >> w) out.push_back(maxhost::atomSym(w.c_str()));
  return out;
}

}  // namespace kelvory_tilde_test
