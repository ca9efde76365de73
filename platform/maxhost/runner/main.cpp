// maxhost: renders a patch file offline through the host stand-in and writes a WAV file.
#include "maxhost/harness.hpp"

#include <nlohmann/json.hpp>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef MAXHOST_EXTERNALS_DIR
#define MAXHOST_EXTERNALS_DIR ""
#endif

using nlohmann::json;

namespace {

const char *kHelp =
    "usage: maxhost [options] patch.json\n"
    "Renders a patch offline: loads the externals, builds the boxes and lines, delivers the timed\n"
    "messages, runs the signal chain and writes the recorded outlets to a WAV file.\n"
    "\n"
    "options (they override the patch file):\n"
    "  --path DIR         add DIR to the search path for externals and files (repeatable;\n"
    "                     the patch's folder is searched too)\n"
    "  --sr RATE          sample rate in Hz\n"
    "  --vs SIZE          signal vector size in samples\n"
    "  --duration SEC     length of the render in seconds\n"
    "  -o FILE            output WAV file\n"
    "  --format F         float (32-bit float, default), pcm24 or pcm16\n"
    "  --log FILE         log of the posts and of the messages leaving outlets without cords\n"
    "                     (default: the output name with \".log\")\n"
    "  --dialog PATH|cancel  answer to every save or open dialog\n"
    "  --help             this text\n"
    "\n"
    "patch entries \"actions\": [{\"time\" (ms), \"box\" (id), \"action\": \"save\" or \"close\",\n"
    "  \"path\" (for save; a relative one is taken in the output file's folder), \"text\" (optional:\n"
    "  replaces the editor's text first)}] drive the box's open text editor as a user would\n"
    "\n"
    "exit status: 0 success, 1 patch or render error, 2 usage error\n";

struct Usage : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct PatchError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Options {
  std::vector<std::string> paths;
  std::string patch, output, log, format = "float", dialog;
  double sr = 0, duration = -1;
  long vs = 0;
};

Options parseArgs(int argc, char **argv) {
  Options o;
  auto need = [&](int &i) -> std::string {
    if (i + 1 >= argc) throw Usage(std::string("option ") + argv[i] + " needs a value");
    return argv[++i];
  };
  auto number = [](const std::string &opt, const std::string &v) {
    char *end = nullptr;
    double d = std::strtod(v.c_str(), &end);
    if (v.empty() || *end || !(d > 0)) throw Usage("option " + opt + " needs a positive number, not \"" + v + "\"");
    return d;
  };
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") throw Usage("");
    else if (a == "--path") o.paths.push_back(need(i));
    else if (a == "--sr") o.sr = number(a, need(i));
    else if (a == "--vs") o.vs = static_cast<long>(number(a, need(i)));
    else if (a == "--duration") o.duration = number(a, need(i));
    else if (a == "-o") o.output = need(i);
    else if (a == "--log") o.log = need(i);
    else if (a == "--dialog") o.dialog = need(i);
    else if (a == "--format") {
      o.format = need(i);
      if (o.format != "float" && o.format != "pcm24" && o.format != "pcm16")
        throw Usage("unknown format \"" + o.format + "\" (float, pcm24 or pcm16)");
    } else if (!a.empty() && a[0] == '-') throw Usage("unknown option " + a);
    else if (o.patch.empty()) o.patch = a;
    else throw Usage("more than one patch file given");
  }
  if (o.patch.empty()) throw Usage("no patch file given");
  return o;
}

std::string folderOf(const std::string &p) {
  size_t s = p.rfind('/');
  return s == std::string::npos ? "." : (s == 0 ? "/" : p.substr(0, s));
}

std::string stemOf(const std::string &p) {
  size_t s = p.rfind('/');
  std::string n = s == std::string::npos ? p : p.substr(s + 1);
  size_t d = n.rfind('.');
  return d == std::string::npos ? n : n.substr(0, d);
}

std::vector<t_atom> jsonAtoms(const json &v) {
  std::vector<t_atom> out;
  auto one = [&](const json &e) {
    if (e.is_number_integer()) out.push_back(maxhost::atomLong(e.get<t_atom_long>()));
    else if (e.is_number()) out.push_back(maxhost::atomFloat(e.get<double>()));
    else if (e.is_string()) out.push_back(maxhost::atomSym(e.get<std::string>().c_str()));
    else if (e.is_boolean()) out.push_back(maxhost::atomLong(e.get<bool>() ? 1 : 0));
    else throw PatchError("unsupported value " + e.dump());
  };
  if (v.is_array())
    for (const json &e : v) one(e);
  else
    one(v);
  return out;
}

t_dictionary *jsonDictionary(const json &obj) {
  t_dictionary *d = dictionary_new();
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    t_symbol *key = gensym(it.key().c_str());
    if (it->is_object()) {
      dictionary_appenddictionary(d, key, reinterpret_cast<t_object *>(jsonDictionary(*it)));
    } else {
      auto atoms = jsonAtoms(*it);
      dictionary_appendatoms(d, key, static_cast<long>(atoms.size()), atoms.data());
    }
  }
  return d;
}

std::pair<long, int> endpoint(const json &v, const char *what) {
  if (!v.is_array() || v.size() != 2 || !v[0].is_number_integer() || !v[1].is_number_integer())
    throw PatchError(std::string(what) + " must be [box id, index], not " + v.dump());
  return {v[0].get<long>(), v[1].get<int>()};
}

std::vector<double> makeSignal(const json &in, double sr, long frames, const std::string &patchDir) {
  std::string kind = in.value("signal", "");
  double level = in.value("level", 0.0);
  double amp = std::pow(10.0, level / 20.0);
  std::vector<double> s(static_cast<size_t>(frames), 0.0);
  if (kind == "sine") {
    double f = in.value("frequency", 440.0);
    for (long i = 0; i < frames; ++i) s[static_cast<size_t>(i)] = amp * std::sin(2.0 * M_PI * f * static_cast<double>(i) / sr);
  } else if (kind == "noise") {
    std::mt19937_64 rng(in.value("seed", 1u));
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    for (auto &v : s) v = amp * dist(rng);
  } else if (kind == "clicks") {
    double rate = in.value("rate", 1.0);
    if (!(rate > 0)) throw PatchError("clicks need a positive \"rate\"");
    for (long k = 0;; ++k) {
      long at = std::lround(static_cast<double>(k) * sr / rate);
      if (at >= frames) break;
      s[static_cast<size_t>(at)] = amp;
    }
  } else if (kind == "impulse") {
    long at = in.contains("start") ? std::lround(in["start"].get<double>() * sr / 1000.0) : 0;
    if (at >= 0 && at < frames) s[static_cast<size_t>(at)] = amp;  // one sample at "start"
  } else if (kind == "file") {
    std::string path = in.value("path", "");
    if (!path.empty() && path[0] != '/') path = patchDir + "/" + path;
    SF_INFO info{};
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) throw PatchError("cannot read audio file " + path + ": " + sf_strerror(nullptr));
    if (std::fabs(info.samplerate - sr) > 1e-9) {
      sf_close(f);
      throw PatchError("audio file " + path + " has rate " + std::to_string(info.samplerate) +
                       " Hz, the patch runs at " + std::to_string(static_cast<long>(sr)) + " Hz (no resampling)");
    }
    int ch = in.value("channel", 0);
    if (ch < 0 || ch >= info.channels) {
      sf_close(f);
      throw PatchError("audio file " + path + " has no channel " + std::to_string(ch));
    }
    std::vector<double> all(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
    sf_count_t got = sf_readf_double(f, all.data(), info.frames);
    sf_close(f);
    for (long i = 0; i < std::min<long>(frames, static_cast<long>(got)); ++i)
      s[static_cast<size_t>(i)] = amp * all[static_cast<size_t>(i) * static_cast<size_t>(info.channels) + static_cast<size_t>(ch)];
  } else {
    throw PatchError("unknown input signal \"" + kind + "\"");
  }
  long start = in.contains("start") ? std::lround(in["start"].get<double>() * sr / 1000.0) : 0;
  long stop = in.contains("stop") ? std::lround(in["stop"].get<double>() * sr / 1000.0) : frames;
  for (long i = 0; i < frames; ++i)
    if (i < start || i >= stop) s[static_cast<size_t>(i)] = 0.0;
  return s;
}

struct Event {
  long frame;  // the message time rounded to a whole frame
  size_t order;
  t_object *box;
  int inlet;
  std::string text;
  // an editor action instead of a message: "save" or "close" on the box's open editor
  std::string action, path, where;
  bool edit = false;
};

// Drives the box's open text editor as a user would: optionally replaces its text, then saves it
// to a file or closes it.
void runAction(maxhost::Host &host, const Event &e) {
  t_object *ed = host.editorOf(e.box);
  if (!ed) throw PatchError(e.where + ": the box has no open editor");
  if (e.edit) host.editorEdit(ed, e.text);
  if (e.action == "close") {
    host.editorClose(ed);
    return;
  }
  std::string err;
  if (!host.editorSave(ed, e.path, &err)) throw PatchError(e.where + ": " + err);
}

void deliverEvent(maxhost::Host &host, const Event &e) {
  if (e.action.empty())
    host.send(e.box, e.inlet, e.text);
  else
    runAction(host, e);
}

int run(const Options &opt) {
  std::ifstream in(opt.patch);
  if (!in) throw PatchError("cannot open patch file " + opt.patch);
  json patch;
  try {
    patch = json::parse(in);
  } catch (const json::exception &e) {
    throw PatchError("malformed JSON in " + opt.patch + ": " + e.what());
  }
  if (!patch.is_object()) throw PatchError("the patch file must hold a JSON object");
  const std::string patchDir = folderOf(opt.patch);
  double sr = opt.sr > 0 ? opt.sr : patch.value("samplerate", 48000.0);
  long vs = opt.vs > 0 ? opt.vs : patch.value("vectorsize", 64L);
  double duration = opt.duration >= 0 ? opt.duration : patch.value("duration", 1.0);
  if (!(sr > 0) || vs <= 0 || !(duration >= 0)) throw PatchError("invalid samplerate, vectorsize or duration");
  std::string output = !opt.output.empty() ? opt.output : patch.value("output", stemOf(opt.patch) + ".wav");
  std::string logPath = opt.log;
  if (logPath.empty()) {
    size_t d = output.rfind('.');
    size_t s = output.rfind('/');
    logPath = (d != std::string::npos && (s == std::string::npos || d > s) ? output.substr(0, d) : output) + ".log";
  }
  std::ofstream log(logPath);
  if (!log) throw PatchError("cannot write log file " + logPath);

  maxhost::Host host;
  host.onPost([&log](const maxhost::PostRecord &p) {
    static const char *prefix[] = {"", "warning: ", "error: ", "bug: "};
    std::string line = prefix[static_cast<int>(p.level)];
    if (!p.classname.empty()) line += p.classname + ": ";
    line += p.text;
    std::fprintf(stderr, "%s\n", line.c_str());
    log << line << "\n";
  });
  for (const std::string &p : opt.paths) host.addSearchPath(p);
  host.addSearchPath(patchDir);
  if (*MAXHOST_EXTERNALS_DIR) host.addSearchPath(MAXHOST_EXTERNALS_DIR);
  host.setDefaultPath(patchDir);
  if (!opt.dialog.empty()) {
    maxhost::DialogScript d{opt.dialog == "cancel", opt.dialog == "cancel" ? "" : opt.dialog};
    host.scriptSaveDialog(d);
    host.scriptOpenDialog(d);
  }
  host.configure(sr, vs, patch.value("iobuffer", 0L), patch.value("interrupt", 0L));

  if (patch.contains("dictionaries")) {
    if (!patch["dictionaries"].is_object()) throw PatchError("\"dictionaries\" must be an object");
    for (auto it = patch["dictionaries"].begin(); it != patch["dictionaries"].end(); ++it)
      host.registerDictionary(it.key(), jsonDictionary(*it));
  }

  std::map<long, t_object *> boxes;
  for (const json &b : patch.value("boxes", json::array())) {
    long id = b.value("id", -1L);
    std::string text = b.value("text", "");
    std::string where = "box " + std::to_string(id) + " \"" + text + "\"";
    if (boxes.count(id)) throw PatchError(where + ": duplicate id");
    maxhost::SavedAttributes saved;
    if (b.contains("attributes")) {
      if (!b["attributes"].is_object()) throw PatchError(where + ": \"attributes\" must be an object");
      for (auto it = b["attributes"].begin(); it != b["attributes"].end(); ++it)
        saved.emplace_back(it.key(), jsonAtoms(*it));
    }
    std::string err;
    t_object *box = host.createBox(text, saved, &err);
    if (!box) throw PatchError(where + ": " + err);
    if (b.contains("rect")) {
      auto r = jsonAtoms(b["rect"]);
      object_attr_setvalueof(box, gensym("patching_rect"), static_cast<long>(r.size()), r.data());
    }
    boxes[id] = box;
  }
  auto boxAt = [&](long id, const std::string &where) {
    auto it = boxes.find(id);
    if (it == boxes.end()) throw PatchError(where + ": no box " + std::to_string(id));
    return it->second;
  };

  size_t lineNo = 0;
  for (const json &l : patch.value("lines", json::array())) {
    std::string where = "line " + std::to_string(lineNo++) + " " + l.dump();
    auto src = endpoint(l.value("source", json()), "source");
    auto dst = endpoint(l.value("destination", json()), "destination");
    std::string err;
    if (!host.connect(boxAt(src.first, where), src.second, boxAt(dst.first, where), dst.second, &err))
      throw PatchError(where + ": " + err);
  }

  const long frames = std::lround(duration * sr);
  for (const json &i : patch.value("inputs", json::array())) {
    std::string where = "input " + i.dump();
    auto to = endpoint(i.value("to", json()), "to");
    t_object *box = boxAt(to.first, where);
    if (to.second < 0 || to.second >= host.numInlets(box)) throw PatchError(where + ": box has no inlet " + std::to_string(to.second));
    try {
      host.setInput(box, to.second, makeSignal(i, sr, frames + vs, patchDir));
    } catch (const PatchError &e) {
      throw PatchError(where + ": " + e.what());
    }
  }

  std::vector<std::pair<t_object *, int>> records;
  for (const json &r : patch.value("record", json::array())) {
    auto ep = endpoint(r, "record");
    std::string where = "record " + r.dump();
    t_object *box = boxAt(ep.first, where);
    if (!host.outletIsSignal(box, ep.second)) throw PatchError(where + ": outlet " + std::to_string(ep.second) + " is not a signal outlet");
    host.record(box, ep.second);
    records.push_back({box, ep.second});
  }

  std::vector<Event> events;
  size_t order = 0;
  auto frameOf = [sr](double ms) { return std::lround(ms * sr / 1000.0); };
  for (const json &m : patch.value("messages", json::array())) {
    std::string where = "message " + m.dump();
    auto to = endpoint(m.value("to", json()), "to");
    t_object *box = boxAt(to.first, where);
    double t = m.value("time", 0.0), every = m.value("every", 0.0);
    double until = m.value("until", duration * 1000.0);
    std::string text = m.value("text", "");
    // Repeats at t + i * every (multiplied, so series with the same period stay in step), each
    // rounded to a whole frame; messages due at one frame go out in patch order.
    if (every > 0)
      for (long i = 0; t + static_cast<double>(i) * every <= until + 1e-9; ++i)
        events.push_back({frameOf(t + static_cast<double>(i) * every), order, box, to.second, text, {}, {}, {}, false});
    else
      events.push_back({frameOf(t), order, box, to.second, text, {}, {}, {}, false});
    ++order;
  }
  for (const json &a : patch.value("actions", json::array())) {
    std::string where = "action " + a.dump();
    long id = a.value("box", -1L);
    t_object *box = boxAt(id, where);
    where = "action on box " + std::to_string(id) + " " + a.dump();
    Event e{frameOf(a.value("time", 0.0)), order++, box, 0, a.value("text", ""), a.value("action", ""), a.value("path", ""),
            where, a.contains("text")};
    if (e.action != "save" && e.action != "close") throw PatchError(where + ": unknown action \"" + e.action + "\" (save or close)");
    if (e.action == "save" && e.path.empty()) throw PatchError(where + ": \"save\" needs a \"path\"");
    // Files a render saves land next to its output, like the WAV and the log.
    if (!e.path.empty() && e.path[0] != '/') e.path = folderOf(output) + "/" + e.path;
    events.push_back(e);
  }
  std::stable_sort(events.begin(), events.end(), [](const Event &a, const Event &b) {
    return a.frame != b.frame ? a.frame < b.frame : a.order < b.order;
  });

  // Messages that leave outlets without cords go to the log, as posts do.
  auto logMessages = [&] {
    for (const maxhost::OutletRecord &m : host.outletMessages()) {
      if (m.connected) continue;
      t_symbol *cls = object_classname(m.object);
      std::string line = "message from " + std::string(cls ? cls->s_name : "?") + " outlet " +
                         std::to_string(m.outlet) + ": " + m.selector->s_name;
      if (!m.atoms.empty()) line += " " + maxhost::Host::toText(m.atoms);
      std::fprintf(stderr, "%s\n", line.c_str());
      log << line << "\n";
    }
    host.clearCaptures();
  };
  logMessages();

  std::string err;
  if (!host.startDsp(sr, vs, &err)) throw PatchError(err);
  const long vectors = (frames + vs - 1) / vs;
  auto wallStart = std::chrono::steady_clock::now();
  auto lastProgress = wallStart;
  size_t next = 0;
  for (long v = 0; v < vectors; ++v) {
    while (next < events.size() && events[next].frame <= v * vs) {
      deliverEvent(host, events[next]);
      ++next;
    }
    host.runVectors(1);
    logMessages();
    auto now = std::chrono::steady_clock::now();
    if (now - lastProgress >= std::chrono::seconds(1)) {
      lastProgress = now;
      double done = static_cast<double>((v + 1) * vs) / sr;
      double wall = std::chrono::duration<double>(now - wallStart).count();
      std::fprintf(stderr, "render %d%% %.1f/%.1f s, %.0fx real time\n",
                   static_cast<int>(100.0 * (v + 1) / vectors), done, duration, wall > 0 ? done / wall : 0.0);
    }
  }
  // Messages due at the very end of the render (no vector starts there) still go out.
  for (; next < events.size() && events[next].frame <= frames; ++next) {
    deliverEvent(host, events[next]);
    host.pump();
  }
  logMessages();
  host.stopDsp();
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();

  if (!records.empty()) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(std::lround(sr));
    info.channels = static_cast<int>(records.size());
    info.format = SF_FORMAT_WAV | (opt.format == "pcm16" ? SF_FORMAT_PCM_16 : opt.format == "pcm24" ? SF_FORMAT_PCM_24 : SF_FORMAT_FLOAT);
    std::vector<double> inter(static_cast<size_t>(frames) * records.size(), 0.0);
    for (size_t c = 0; c < records.size(); ++c) {
      auto data = host.recorded(records[c].first, records[c].second);
      for (long i = 0; i < frames && i < static_cast<long>(data.size()); ++i)
        inter[static_cast<size_t>(i) * records.size() + c] = data[static_cast<size_t>(i)];
    }
    SNDFILE *f = sf_open(output.c_str(), SFM_WRITE, &info);
    if (!f) throw PatchError("cannot write " + output + ": " + sf_strerror(nullptr));
    if (opt.format != "float") sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    sf_writef_double(f, inter.data(), frames);
    sf_close(f);
  }
  host.freeAll();
  std::fprintf(stderr, "rendered %.3f s (%ld frames) at %.0f Hz, %zu channel%s, in %.2f s (%.0fx real time)%s%s\n",
               duration, frames, sr, records.size(), records.size() == 1 ? "" : "s", wall,
               wall > 0 ? duration / wall : 0.0, records.empty() ? ", nothing recorded" : " to ",
               records.empty() ? "" : output.c_str());
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  Options opt;
  try {
    opt = parseArgs(argc, argv);
  } catch (const Usage &u) {
    if (*u.what()) {
      std::fprintf(stderr, "maxhost: %s\n\n%s", u.what(), kHelp);
      return 2;
    }
    std::fputs(kHelp, stdout);
    return 0;
  }
  try {
    return run(opt);
  } catch (const PatchError &e) {
    std::fprintf(stderr, "maxhost: %s\n", e.what());
    return 1;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "maxhost: %s\n", e.what());
    return 1;
  }
}
