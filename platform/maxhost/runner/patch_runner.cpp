// The runner's patch logic (see patch_runner.hpp). Every number a patch gives is checked before it
// becomes a count, a frame or an index; an impossible value is a PatchError naming its entry.
#include "patch_runner.hpp"

#include "output_file.hpp"
#include "wav_stream.hpp"

#include "maxhost/harness.hpp"

#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using nlohmann::json;

namespace maxhost::runner {

namespace {

// The log: written through its descriptor, a line at a time, so that nothing waits in a buffer
// when a signal ends the run.
struct LogFile {
  int fd = -1;
  LogFile() = default;
  LogFile(const LogFile &) = delete;
  LogFile &operator=(const LogFile &) = delete;
  ~LogFile() {
    if (fd >= 0) ::close(fd);
  }
  void write(const std::string &text) const {
    for (size_t done = 0; done < text.size();) {
      ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // a log that takes no more does not stop the render
      done += static_cast<size_t>(n);
    }
  }
};

// True when a and b, links followed, name one regular file: the same file when either is there,
// else the same name in the same folder (a file that neither path has made yet). Two names of one
// device are not one file: a device takes what is written to it.
bool sameFile(const std::string &a, const std::string &b) {
  int errA = 0, errB = 0;
  const std::string fa = finalPath(a, errA), fb = finalPath(b, errB);
  struct stat sa, sb;
  const bool hasA = ::stat(fa.c_str(), &sa) == 0, hasB = ::stat(fb.c_str(), &sb) == 0;
  if (hasA || hasB)
    return hasA && hasB && S_ISREG(sa.st_mode) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  return nameOf(fa) == nameOf(fb) && ::stat(folderOf(fa).c_str(), &sa) == 0 && ::stat(folderOf(fb).c_str(), &sb) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string stemOf(const std::string &p) {
  const std::string n = nameOf(p);
  size_t d = n.rfind('.');
  return d == std::string::npos ? n : n.substr(0, d);
}

// A number as a message shows it ("48000", "0.05", "1e+300").
std::string num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.10g", v);
  return buf;
}

// ------------------------------------------------------------------ checked reading of entries

void needObject(const json &v, const std::string &where) {
  if (!v.is_object()) throw PatchError(where + " must be a JSON object, not " + v.dump());
}

// Keys the runner does not know are refused, so that a misspelt one does not pass unseen;
// "comment" is free everywhere.
void checkKeys(const json &obj, std::initializer_list<const char *> known, const std::string &where) {
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (it.key() == "comment") continue;
    bool ok = false;
    for (const char *k : known) ok = ok || it.key() == k;
    if (!ok) throw PatchError(where + ": unknown key \"" + it.key() + "\"");
  }
}

const json &arrayAt(const json &obj, const char *key, const std::string &where) {
  static const json empty = json::array();
  auto it = obj.find(key);
  if (it == obj.end()) return empty;
  if (!it->is_array()) throw PatchError(where + ": \"" + key + "\" must be an array");
  return *it;
}

// A finite number, or def when the key is absent.
double numberAt(const json &obj, const char *key, double def, const std::string &where) {
  auto it = obj.find(key);
  if (it == obj.end()) return def;
  if (!it->is_number()) throw PatchError(where + ": \"" + key + "\" must be a number, not " + it->dump());
  double v = it->get<double>();
  if (!std::isfinite(v)) throw PatchError(where + ": \"" + key + "\" must be a finite number");
  return v;
}

// A whole number within [lo, hi] (an integral float is accepted), or def when the key is absent.
int64_t integerAt(const json &obj, const char *key, int64_t def, int64_t lo, int64_t hi, const std::string &where) {
  auto it = obj.find(key);
  if (it == obj.end()) return def;
  auto refuse = [&] {
    return PatchError(where + ": \"" + key + "\" must be a whole number from " + std::to_string(lo) + " to " +
                      std::to_string(hi) + ", not " + it->dump());
  };
  int64_t v = 0;
  if (it->is_number_unsigned()) {
    if (it->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) throw refuse();
    v = static_cast<int64_t>(it->get<uint64_t>());
  } else if (it->is_number_integer()) {
    v = it->get<int64_t>();
  } else if (it->is_number_float()) {
    double d = it->get<double>();
    if (!std::isfinite(d) || d != std::floor(d) || d < -9.2e18 || d > 9.2e18) throw refuse();
    v = static_cast<int64_t>(d);
  } else {
    throw refuse();
  }
  if (v < lo || v > hi) throw refuse();
  return v;
}

std::string stringAt(const json &obj, const char *key, const std::string &def, const std::string &where) {
  auto it = obj.find(key);
  if (it == obj.end()) return def;
  if (!it->is_string()) throw PatchError(where + ": \"" + key + "\" must be a string, not " + it->dump());
  return it->get<std::string>();
}

std::vector<t_atom> jsonAtoms(const json &v, const std::string &where) {
  std::vector<t_atom> out;
  auto one = [&](const json &e) {
    if (e.is_number_unsigned() && e.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
      out.push_back(maxhost::atomFloat(e.get<double>()));
    else if (e.is_number_integer()) out.push_back(maxhost::atomLong(e.get<t_atom_long>()));
    else if (e.is_number()) out.push_back(maxhost::atomFloat(e.get<double>()));
    else if (e.is_string()) out.push_back(maxhost::atomSym(e.get<std::string>().c_str()));
    else if (e.is_boolean()) out.push_back(maxhost::atomLong(e.get<bool>() ? 1 : 0));
    else throw PatchError(where + ": unsupported value " + e.dump());
  };
  if (v.is_array())
    for (const json &e : v) one(e);
  else
    one(v);
  return out;
}

t_dictionary *jsonDictionary(const json &obj, const std::string &where) {
  t_dictionary *d = dictionary_new();
  try {
    for (auto it = obj.begin(); it != obj.end(); ++it) {
      t_symbol *key = gensym(it.key().c_str());
      if (it->is_object()) {
        dictionary_appenddictionary(d, key, reinterpret_cast<t_object *>(jsonDictionary(*it, where)));
      } else {
        auto atoms = jsonAtoms(*it, where);
        dictionary_appendatoms(d, key, static_cast<long>(atoms.size()), atoms.data());
      }
    }
  } catch (...) {
    object_free(d);
    throw;
  }
  return d;
}

// [box id, index]: the id a whole number, the index from 0.
std::pair<long, int> endpoint(const json &obj, const char *key, const std::string &where) {
  auto it = obj.find(key);
  const json v = it == obj.end() ? json() : *it;
  auto whole = [](const json &e) { return e.is_number_integer() || e.is_number_unsigned(); };
  if (!v.is_array() || v.size() != 2 || !whole(v[0]) || !whole(v[1]))
    throw PatchError(where + ": \"" + key + "\" must be [box id, index], not " + v.dump());
  json pair = {{"id", v[0]}, {"index", v[1]}};
  long id = static_cast<long>(integerAt(pair, "id", 0, LONG_MIN, LONG_MAX, where + ": \"" + key + "\""));
  int index = static_cast<int>(integerAt(pair, "index", 0, 0, INT_MAX, where + ": \"" + key + "\""));
  return {id, index};
}

// ------------------------------------------------------------------ test signals

// A frame position in [lo, hi] from a time in ms (a time outside lands on the nearer end).
long clampedFrame(double ms, double sr, long lo, long hi) {
  double f = ms * sr / 1000.0;
  if (!(f >= static_cast<double>(lo))) return lo;
  if (f >= static_cast<double>(hi)) return hi;
  return std::clamp(std::lround(f), lo, hi);
}

// A test signal of `length` samples, made as it plays: the host asks for one vector at a time, in
// order, so that nothing of the length of the render is held. The samples are those a whole
// signal made at once would hold: the noise draws one value for every sample, in order, also
// where "start" and "stop" silence it; the file is read as far as the signal goes.
struct TestSignal {
  enum class Kind { Sine, Noise, Clicks, Impulse, File } kind = Kind::Sine;
  double amp = 1, sr = 48000, frequency = 440, rate = 1;
  long length = 0, start = 0, stop = 0, impulseAt = -1;
  uint64_t seed = 1;
  std::mt19937_64 rng;
  std::uniform_real_distribution<double> dist{-1.0, 1.0};
  long next = 0;    // the position the noise, the clicks or the file stand at
  long clickK = 0;  // the next click to place
  std::shared_ptr<SNDFILE> file;
  long channels = 1, channel = 0, fileFrames = 0;
  sf_count_t declaredFrames = 0;  // as the file's header says
  std::string where, path;        // for the warning of a file that ends early
  std::vector<double> fileBuf;  // kFileChunk frames of every channel

  static constexpr long kFileChunk = 1024;

  void rewind() {
    next = 0;
    clickK = 0;
    rng.seed(seed);
    dist.reset();
    if (file) sf_seek(file.get(), 0, SEEK_SET);
  }

  void fill(long pos, long n, double *out) {
    std::fill(out, out + n, 0.0);
    if (pos < next) rewind();
    const long end = std::min(pos + n, length);
    switch (kind) {
      case Kind::Sine:
        for (long i = pos; i < end; ++i) out[i - pos] = amp * std::sin(2.0 * M_PI * frequency * static_cast<double>(i) / sr);
        break;
      case Kind::Noise:
        for (; next < pos && next < length; ++next) dist(rng);
        for (long i = pos; i < end; ++i, ++next) out[i - pos] = amp * dist(rng);
        break;
      case Kind::Clicks:
        // at most one click a frame; the positions are compared before they become frame numbers
        for (;; ++clickK) {
          double at = static_cast<double>(clickK) * sr / rate;
          if (!(at < static_cast<double>(length))) break;
          long f = std::lround(at);
          if (f >= length || f >= pos + n) break;
          if (f >= pos) out[f - pos] = amp;
        }
        next = pos + n;
        break;
      case Kind::Impulse:
        if (impulseAt >= pos && impulseAt < end) out[impulseAt - pos] = amp;  // one sample at "start"
        break;
      case Kind::File: {
        if (next < pos) {
          if (pos < fileFrames && sf_seek(file.get(), pos, SEEK_SET) < 0) fileFrames = 0;
          next = pos;
        }
        const long stopAt = std::min(end, fileFrames);
        while (next < stopAt) {
          sf_count_t want = std::min(kFileChunk, stopAt - next);
          sf_count_t got = sf_readf_double(file.get(), fileBuf.data(), want);
          for (sf_count_t j = 0; j < got; ++j)
            out[next - pos + j] = amp * fileBuf[static_cast<size_t>(j * channels + channel)];
          next += static_cast<long>(got);
          if (got < want) {  // the file ends before its header says: silence from here
            object_warn(nullptr, "%s: audio file %s ends after %ld frames, its header declares %lld; silence from there",
                        where.c_str(), path.c_str(), next, static_cast<long long>(declaredFrames));
            fileFrames = next;
            break;
          }
        }
        next = std::max(next, pos + n);
        break;
      }
    }
    for (long i = pos; i < end; ++i)
      if (i < start || i >= stop) out[i - pos] = 0.0;
  }
};

// What libsndfile gives a file by its name alone when its bytes name no format, as its own open of
// a path does (checked against libsndfile 1.2): headerless VOX ADPCM, GSM 6.10 and mu-law, and
// MPEG streams without a header it recognises. The extension is compared without regard to case.
struct FormatByName {
  const char *extension;
  int format;  // 0: MPEG, which only an open by name gives
  int samplerate;
};
constexpr FormatByName kFormatsByName[] = {
    {"vox", SF_FORMAT_RAW | SF_FORMAT_VOX_ADPCM, 8000}, {"vox8", SF_FORMAT_RAW | SF_FORMAT_VOX_ADPCM, 8000},
    {"vox6", SF_FORMAT_RAW | SF_FORMAT_VOX_ADPCM, 6000}, {"gsm", SF_FORMAT_RAW | SF_FORMAT_GSM610, 8000},
    {"au", SF_FORMAT_RAW | SF_FORMAT_ULAW, 8000},        {"snd", SF_FORMAT_RAW | SF_FORMAT_ULAW, 8000},
    {"mp1", 0, 0},                                       {"mp2", 0, 0},
    {"mp3", 0, 0},
};

const FormatByName *formatByName(const std::string &path) {
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return nullptr;
  std::string ext = path.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const FormatByName &f : kFormatsByName)
    if (ext == f.extension) return &f;
  return nullptr;
}

// Opens the file that fd holds open under a name with the given extension: a link in a private
// folder to the descriptor itself (/proc/self/fd), so that libsndfile reads this very file, never
// whatever the path names by now. The link and its folder are gone when this returns; the
// signals that end a run wait until then. Where the link cannot be made, returns null with
// `why` naming the cause.
SNDFILE *openByExtension(int fd, const char *extension, SF_INFO &info, std::string &why) {
  const std::string temporary = temporaryFolder();
  std::string folder = temporary + "/maxhost-input-XXXXXX";
  EndingSignalsHeld held;
  SNDFILE *f = nullptr;
  auto cannot = [&](int err) {
    why = "its bytes name no format, and the link that gives it its name cannot be made in the temporary folder " +
          temporary + ": " + std::strerror(err);
  };
  if (::mkdtemp(folder.data())) {
    const std::string link = folder + "/input." + extension;
    if (::symlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link.c_str()) == 0) {
      info = SF_INFO{};
      f = sf_open(link.c_str(), SFM_READ, &info);
      ::unlink(link.c_str());
    } else {
      cannot(errno);
    }
    ::rmdir(folder.c_str());
  } else {
    cannot(errno);
  }
  return f;
}

// An audio file input, opened for libsndfile. Only a regular file is read: the open of a FIFO
// would wait for a writer, and a device may never end. The descriptor is checked, not the path,
// so that a path swapped after a check cannot make the open wait. The output file is no input.
// A file whose bytes libsndfile does not recognise is given the format its name implies.
std::shared_ptr<SNDFILE> openAudioFile(const std::string &path, SF_INFO &info, const OutputFile *output,
                                       const std::string &where) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw PatchError(where + ": cannot read audio file " + path + ": " + std::strerror(errno));
  std::unique_ptr<int, void (*)(int *)> closer(&fd, [](int *d) { ::close(*d); });
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    throw PatchError(where + ": audio file " + path + " is " + fileTypeName(st.st_mode) + ", not a file");
  if (output && output->replaces(st))
    throw PatchError(where + ": audio file " + path + " is the output file " + output->path() +
                     " too; the render would replace what it reads");
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // libsndfile closes the descriptor it is given when it refuses the file (whatever it is told):
  // each try gets a copy of its own, read from the start.
  auto tryOpen = [fd](SF_INFO &in) -> SNDFILE * {
    int copy = ::lseek(fd, 0, SEEK_SET) == 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    return copy < 0 ? nullptr : sf_open_fd(copy, SFM_READ, &in, SF_TRUE);
  };
  SNDFILE *f = tryOpen(info);
  std::string why = f ? "" : sf_strerror(nullptr);
  if (!f && sf_error(nullptr) == SF_ERR_UNRECOGNISED_FORMAT) {
    if (const FormatByName *byName = formatByName(path)) {
      if (byName->format) {
        info = SF_INFO{};
        info.format = byName->format;
        info.samplerate = byName->samplerate;
        info.channels = 1;
        f = tryOpen(info);
      } else {
        f = openByExtension(fd, byName->extension, info, why);
      }
    }
  }
  if (!f) throw PatchError(where + ": cannot read audio file " + path + ": " + why);
  return std::shared_ptr<SNDFILE>(f, [](SNDFILE *p) { sf_close(p); });
}

maxhost::InputSource makeSignal(const json &in, double sr, long length, const std::string &patchDir,
                                const Limits &limits, const OutputFile *output, const std::string &where) {
  auto sig = std::make_shared<TestSignal>();
  std::string kind = stringAt(in, "signal", "", where);
  double level = numberAt(in, "level", 0.0, where);
  sig->amp = std::pow(10.0, level / 20.0);
  if (!std::isfinite(sig->amp)) throw PatchError(where + ": \"level\" " + in["level"].dump() + " dB is out of range");
  sig->sr = sr;
  sig->length = length;
  if (kind == "sine") {
    sig->kind = TestSignal::Kind::Sine;
    sig->frequency = numberAt(in, "frequency", 440.0, where);
  } else if (kind == "noise") {
    sig->kind = TestSignal::Kind::Noise;
    sig->seed = static_cast<uint64_t>(integerAt(in, "seed", 1, 0, INT64_MAX, where));
  } else if (kind == "clicks") {
    sig->kind = TestSignal::Kind::Clicks;
    sig->rate = numberAt(in, "rate", 1.0, where);
    if (!(sig->rate > 0) || sig->rate > sr)
      throw PatchError(where + ": \"rate\" must be above 0 and at most the sample rate (" + num(sr) +
                       " Hz), not " + in["rate"].dump());
  } else if (kind == "impulse") {
    sig->kind = TestSignal::Kind::Impulse;
    sig->impulseAt = clampedFrame(numberAt(in, "start", 0.0, where), sr, -1, length);
  } else if (kind == "file") {
    sig->kind = TestSignal::Kind::File;
    if (!limits.fileInputs) throw PatchError(where + ": file inputs are not available here");
    std::string path = stringAt(in, "path", "", where);
    if (!path.empty() && path[0] != '/') path = patchDir + "/" + path;
    SF_INFO info{};
    sig->file = openAudioFile(path, info, output, where);
    sig->where = where;
    sig->path = path;
    sig->declaredFrames = info.frames;
    if (std::fabs(info.samplerate - sr) > 1e-9)
      throw PatchError(where + ": audio file " + path + " has rate " + std::to_string(info.samplerate) +
                       " Hz, the patch runs at " + std::to_string(static_cast<long>(sr)) + " Hz (no resampling)");
    try {
      sig->channel = static_cast<long>(integerAt(in, "channel", 0, 0, std::max(info.channels - 1, 0), where));
    } catch (const PatchError &) {
      throw PatchError(where + ": audio file " + path + " has no channel " + in["channel"].dump());
    }
    sig->channels = info.channels;
    // only what the render plays is read
    sig->fileFrames = static_cast<long>(std::max<sf_count_t>(std::min<sf_count_t>(info.frames, length), 0));
    sig->fileBuf.assign(static_cast<size_t>(TestSignal::kFileChunk * info.channels), 0.0);
  } else {
    throw PatchError(where + ": unknown input signal \"" + kind + "\"");
  }
  sig->start = clampedFrame(numberAt(in, "start", 0.0, where), sr, 0, length);
  sig->stop = in.contains("stop") ? clampedFrame(numberAt(in, "stop", 0.0, where), sr, 0, length) : length;
  sig->rewind();
  return [sig](long pos, long n, double *out) { sig->fill(pos, n, out); };
}

// ------------------------------------------------------------------ timed events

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

// What the runner is doing, for the message of an allocation failure.
struct Stage {
  const char *what = "reading the patch";
  std::string where;  // the entry, when there is one
  long frame = -1;    // the render's position while it renders
  double sr = 0;

  void set(const char *w, const std::string &entry = {}) {
    what = w;
    where = entry;
  }
  std::string outOfMemory() const {
    std::string m = std::string("out of memory while ") + what;
    if (!where.empty()) m += " (" + where + ")";
    if (frame >= 0 && sr > 0) m += " at " + num(static_cast<double>(frame) / sr) + " s";
    return m;
  }
};

int renderPatch(const json &patch, const std::string &patchPath, const Options &opt, Stage &stage);

}  // namespace

std::string optionMessage(const std::string &name, const std::string &range, const std::string &value) {
  return "option " + name + " must be " + range + ", not \"" + value + "\"";
}

int runPatchFile(const Options &opt) {
  std::ifstream in(opt.patch);
  if (!in) throw PatchError("cannot open patch file " + opt.patch);
  json patch;
  try {
    patch = json::parse(in);
  } catch (const json::exception &e) {
    throw PatchError("malformed JSON in " + opt.patch + ": " + e.what());
  } catch (const std::bad_alloc &) {
    throw PatchError("out of memory while reading the patch file " + opt.patch);
  }
  return runPatch(patch, opt.patch, opt);
}

int runPatch(const json &patch, const std::string &patchPath, const Options &opt) {
  Stage stage;
  try {
    return renderPatch(patch, patchPath, opt, stage);
  } catch (const std::bad_alloc &) {
    // what failed is freed by now: the message has room
    throw PatchError(stage.outOfMemory());
  }
}

namespace {

int renderPatch(const json &patch, const std::string &patchPath, const Options &opt, Stage &stage) {
  stage.set("checking the patch");
  if (!patch.is_object()) throw PatchError("the patch file must hold a JSON object");
  const std::string top = "patch";
  checkKeys(patch, {"samplerate", "vectorsize", "duration", "iobuffer", "interrupt", "boxes", "lines", "inputs",
                    "messages", "actions", "dictionaries", "record", "output"},
            top);
  const Limits &limits = opt.limits;
  const std::string patchDir = folderOf(patchPath);
  const std::string rateRange = "from " + num(kMinSampleRate) + " to " + num(kMaxSampleRate) + " Hz";
  if (opt.sr > 0 && !(opt.sr >= kMinSampleRate && opt.sr <= kMaxSampleRate && opt.sr == std::floor(opt.sr)))
    throw OptionError(optionMessage("--sr", kWholeRate, num(opt.sr)));
  double sr = opt.sr > 0 ? opt.sr : numberAt(patch, "samplerate", 48000.0, top);
  if (!(sr >= kMinSampleRate && sr <= kMaxSampleRate))
    throw PatchError("patch: \"samplerate\" must be " + rateRange + ", not " + num(sr));
  const std::string vsRange = "a whole number from 1 to " + std::to_string(limits.maxVectorSize);
  if (opt.vs > limits.maxVectorSize) throw OptionError(optionMessage("--vs", vsRange, std::to_string(opt.vs)));
  long vs = opt.vs > 0 ? opt.vs : static_cast<long>(integerAt(patch, "vectorsize", 64, 1, limits.maxVectorSize, top));
  double duration = opt.duration >= 0 ? opt.duration : numberAt(patch, "duration", 1.0, top);
  // the render length in frames, checked before it becomes one
  double frameCount = duration * sr;
  if (!(duration >= 0) || !std::isfinite(frameCount) || frameCount > static_cast<double>(limits.maxFrames)) {
    std::string range = "from 0 to " + num(static_cast<double>(limits.maxFrames) / sr) + " s at " + num(sr) + " Hz";
    if (opt.duration >= 0)
      throw OptionError(optionMessage("--duration", "a number of seconds " + range,
                                      opt.durationText.empty() ? num(duration) : opt.durationText));
    throw PatchError("patch: \"duration\" must be " + range + ", not " + num(duration));
  }
  const long frames = std::lround(frameCount);
  const long iobuffer = static_cast<long>(integerAt(patch, "iobuffer", 0, 0, INT32_MAX, top));
  const long interrupt = static_cast<long>(integerAt(patch, "interrupt", 0, 0, INT32_MAX, top));
  std::string output = !opt.output.empty() ? opt.output : stringAt(patch, "output", stemOf(patchPath) + ".wav", top);

  // The output file and the log are checked before anything is built or rendered: the WAV first
  // (it is what the run is for), then the log. The recording goes to a temporary file made here,
  // which takes the output's place only when the render is over: a run that fails or is
  // interrupted leaves a file already there as it was.
  const bool recording = !arrayAt(patch, "record", top).empty();
  LogFile log;
  std::unique_ptr<OutputFile> outFile;
  if (opt.writeFiles) {
    stage.set("checking the output files");
    if (recording) outFile = std::make_unique<OutputFile>(output);
    // A log --log names must be written, and never into the output. The default one is named
    // after the file the output finally names (-o /dev/stdout > f.wav: f.log), only when that is
    // (or will be) a regular file: a device (-o /dev/null) keeps none. It never costs the WAV:
    // where it cannot be made, or would be the output itself (-o take.log), the posts go to
    // stderr only, with one warning.
    std::string logPath = opt.log;
    if (!logPath.empty()) {
      if (sameFile(logPath, output))
        throw PatchError("cannot write log file " + logPath + ": it is the output file " + output + " too");
      log.fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
      if (log.fd < 0) throw PatchError("cannot write log file " + logPath + ": " + std::strerror(errno));
    } else if (struct stat st; ::stat(output.c_str(), &st) != 0 || S_ISREG(st.st_mode)) {
      int err = 0;
      const std::string named = outFile ? outFile->target() : finalPath(output, err);
      size_t d = named.rfind('.');
      size_t s = named.rfind('/');
      logPath = (d != std::string::npos && (s == std::string::npos || d > s) ? named.substr(0, d) : named) + ".log";
      std::string why;
      if (sameFile(logPath, output)) {
        why = "no log file " + logPath + ": it would be the output file";
      } else {
        log.fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
        if (log.fd < 0) why = "cannot write log file " + logPath + ": " + std::strerror(errno);
      }
      if (!why.empty() && !opt.quiet)
        std::fprintf(stderr, "maxhost: warning: %s; the posts go to stderr only\n", why.c_str());
    }
  }
  // A post goes to the log first, then to stderr, each in one write: whatever signal ends the
  // run, the log holds every post stderr showed.
  auto logLine = [&](const std::string &line) {
    const std::string text = line + "\n";
    if (log.fd >= 0) log.write(text);
    if (!opt.quiet) std::fputs(text.c_str(), stderr);
  };

  maxhost::Host host;
  // A "bug:" post is an object's own failure (an exception caught in its host layer, a state it
  // did not expect): what it renders from then on cannot be trusted, so the run ends.
  // An object may post from a thread of its own: the first such post is kept under a lock.
  std::atomic<bool> failed{false};
  std::mutex bugMutex;
  std::string bug;
  host.onPost([&](const maxhost::PostRecord &p) {
    static const char *prefix[] = {"", "warning: ", "error: ", "bug: "};
    std::string line = prefix[static_cast<int>(p.level)];
    if (!p.classname.empty()) line += p.classname + ": ";
    line += p.text;
    logLine(line);
    if (p.level == maxhost::PostLevel::Bug) {
      std::lock_guard<std::mutex> lock(bugMutex);
      if (bug.empty()) bug = line;
      failed = true;
    }
  });
  auto checkBug = [&](const std::string &where) {
    if (!failed) return;
    std::lock_guard<std::mutex> lock(bugMutex);
    throw InternalFailure(where + ": an object failed inside (\"" + bug + "\"); the render is abandoned");
  };
  for (const std::string &p : opt.paths) host.addSearchPath(p);
  host.addSearchPath(patchDir);
  if (!opt.externalsDir.empty()) host.addSearchPath(opt.externalsDir);
  host.setDefaultPath(patchDir);
  if (!opt.dialog.empty()) {
    maxhost::DialogScript d{opt.dialog == "cancel", opt.dialog == "cancel" ? "" : opt.dialog};
    host.scriptSaveDialog(d);
    host.scriptOpenDialog(d);
  }
  host.configure(sr, vs, iobuffer, interrupt);
  // A file a box looks for by name and finds nowhere, or by a path that leads nowhere, makes the
  // render pointless (a silent WAV): the entry that led to the lookup is named.
  auto checkFiles = [&host](const std::string &where) {
    auto missed = host.takeMissedFiles();
    if (missed.empty()) return;
    const std::string &f = missed.front();
    if (f.find('/') != std::string::npos) throw PatchError(where + ": file \"" + f + "\" is not there");
    throw PatchError(where + ": file \"" + f + "\" is neither in the patch's folder nor on the search path (--path)");
  };

  if (patch.contains("dictionaries")) {
    if (!patch["dictionaries"].is_object()) throw PatchError("\"dictionaries\" must be an object");
    for (auto it = patch["dictionaries"].begin(); it != patch["dictionaries"].end(); ++it)
      host.registerDictionary(it.key(), jsonDictionary(*it, "dictionary \"" + it.key() + "\""));
  }

  const json &boxList = arrayAt(patch, "boxes", top);
  if (boxList.size() > limits.maxBoxes)
    throw PatchError("the patch has " + std::to_string(boxList.size()) + " boxes, at most " +
                     std::to_string(limits.maxBoxes) + " are taken");
  std::map<long, t_object *> boxes;
  for (const json &b : boxList) {
    needObject(b, "box " + b.dump());
    long id = static_cast<long>(integerAt(b, "id", -1, LONG_MIN, LONG_MAX, "box " + b.dump()));
    std::string text = stringAt(b, "text", "", "box " + std::to_string(id));
    std::string where = "box " + std::to_string(id) + " \"" + text + "\"";
    checkKeys(b, {"id", "text", "attributes", "rect"}, where);
    if (boxes.count(id)) throw PatchError(where + ": duplicate id");
    maxhost::SavedAttributes saved;
    if (b.contains("attributes")) {
      if (!b["attributes"].is_object()) throw PatchError(where + ": \"attributes\" must be an object");
      for (auto it = b["attributes"].begin(); it != b["attributes"].end(); ++it)
        saved.emplace_back(it.key(), jsonAtoms(*it, where));
    }
    std::vector<t_atom> rect;
    if (b.contains("rect")) rect = jsonAtoms(b["rect"], where);
    std::string err;
    stage.set("creating a box", where);
    t_object *box = host.createBox(text, saved, &err);
    checkBug(where);
    if (!box) throw PatchError(where + ": " + err);
    checkFiles(where);
    stage.set("checking the patch");
    if (!rect.empty()) object_attr_setvalueof(box, gensym("patching_rect"), static_cast<long>(rect.size()), rect.data());
    boxes[id] = box;
  }
  auto boxAt = [&](long id, const std::string &where) {
    auto it = boxes.find(id);
    if (it == boxes.end()) throw PatchError(where + ": no box " + std::to_string(id));
    return it->second;
  };

  size_t lineNo = 0;
  for (const json &l : arrayAt(patch, "lines", top)) {
    std::string where = "line " + std::to_string(lineNo++) + " " + l.dump();
    needObject(l, where);
    checkKeys(l, {"source", "destination"}, where);
    auto src = endpoint(l, "source", where);
    auto dst = endpoint(l, "destination", where);
    std::string err;
    if (!host.connect(boxAt(src.first, where), src.second, boxAt(dst.first, where), dst.second, &err))
      throw PatchError(where + ": " + err);
  }

  // inputs play frames + vs samples: the last vector may run past the end
  for (const json &i : arrayAt(patch, "inputs", top)) {
    std::string where = "input " + i.dump();
    needObject(i, where);
    checkKeys(i, {"to", "signal", "frequency", "level", "seed", "rate", "path", "channel", "start", "stop"}, where);
    auto to = endpoint(i, "to", where);
    t_object *box = boxAt(to.first, where);
    if (to.second >= host.numInlets(box)) throw PatchError(where + ": box has no inlet " + std::to_string(to.second));
    stage.set("preparing an input", where);
    host.setInput(box, to.second, makeSignal(i, sr, frames + vs, patchDir, limits, outFile.get(), where));
    stage.set("checking the patch");
  }

  std::vector<std::pair<t_object *, int>> records;
  for (const json &r : arrayAt(patch, "record", top)) {
    std::string where = "record " + r.dump();
    json holder = {{"record", r}};
    auto ep = endpoint(holder, "record", where);
    t_object *box = boxAt(ep.first, where);
    if (!host.outletIsSignal(box, ep.second)) throw PatchError(where + ": outlet " + std::to_string(ep.second) + " is not a signal outlet");
    host.record(box, ep.second);
    records.push_back({box, ep.second});
  }

  // Times: finite, from 0 to the end of the render (frame <= frames: a message due at the very end
  // still goes out).
  std::vector<Event> events;
  size_t order = 0;
  const double endMs = static_cast<double>(frames) * 1000.0 / sr;
  auto frameOf = [sr](double ms) { return std::lround(ms * sr / 1000.0); };
  auto checkTime = [&](double t, const std::string &where) {
    if (t < 0) throw PatchError(where + ": \"time\" " + num(t) + " ms is before the start");
    if (t * sr / 1000.0 > static_cast<double>(frames) + 0.5 || frameOf(t) > frames)
      throw PatchError(where + ": \"time\" " + num(t) + " ms is after the end of the render (" +
                       num(endMs) + " ms)");
  };
  auto addEvent = [&](Event e, const std::string &where) {
    if (events.size() >= limits.maxEvents)
      throw PatchError(where + ": more than " + std::to_string(limits.maxEvents) + " timed messages in the patch");
    events.push_back(std::move(e));
  };
  for (const json &m : arrayAt(patch, "messages", top)) {
    std::string where = "message " + m.dump();
    needObject(m, where);
    checkKeys(m, {"time", "to", "text", "every", "until"}, where);
    auto to = endpoint(m, "to", where);
    t_object *box = boxAt(to.first, where);
    if (to.second >= host.numInlets(box)) throw PatchError(where + ": box has no inlet " + std::to_string(to.second));
    double t = numberAt(m, "time", 0.0, where), every = numberAt(m, "every", 0.0, where);
    double until = numberAt(m, "until", duration * 1000.0, where);
    std::string text = stringAt(m, "text", "", where);
    checkTime(t, where);
    if (every < 0) throw PatchError(where + ": \"every\" must not be negative");
    if (every == 0) {
      addEvent({frameOf(t), order++, box, to.second, text, {}, {}, where, false}, where);
      continue;
    }
    // Repeats at t + i * every (multiplied, so series with the same period stay in step), each
    // rounded to a whole frame, up to "until" and the end of the render; messages due at one
    // frame go out in patch order. The number of repeats is known before any is made.
    if (t + every == t) throw PatchError(where + ": \"every\" is too small to move on from \"time\"");
    double last = std::min(until, endMs + 1000.0 / sr);
    double count = last + 1e-9 >= t ? std::floor((last + 1e-9 - t) / every) + 1 : 1;
    if (!(count <= static_cast<double>(limits.maxEvents - std::min(limits.maxEvents, events.size()))))
      throw PatchError(where + ": \"every\" " + m["every"].dump() + " ms gives more than " +
                       std::to_string(limits.maxEvents) + " timed messages in the patch");
    for (long i = 0;; ++i) {
      double ti = t + static_cast<double>(i) * every;
      if (!(ti <= until + 1e-9) || frameOf(ti) > frames) break;
      addEvent({frameOf(ti), order, box, to.second, text, {}, {}, where, false}, where);
    }
    ++order;
  }
  for (const json &a : arrayAt(patch, "actions", top)) {
    std::string where = "action " + a.dump();
    needObject(a, where);
    checkKeys(a, {"time", "box", "action", "path", "text"}, where);
    if (!opt.writeFiles) throw PatchError(where + ": editor actions are not available here");
    long id = static_cast<long>(integerAt(a, "box", -1, LONG_MIN, LONG_MAX, where));
    t_object *box = boxAt(id, where);
    where = "action on box " + std::to_string(id) + " " + a.dump();
    double t = numberAt(a, "time", 0.0, where);
    checkTime(t, where);
    Event e{frameOf(t), order++, box, 0, stringAt(a, "text", "", where), stringAt(a, "action", "", where),
            stringAt(a, "path", "", where), where, a.contains("text")};
    if (e.action != "save" && e.action != "close") throw PatchError(where + ": unknown action \"" + e.action + "\" (save or close)");
    if (e.action == "save" && e.path.empty()) throw PatchError(where + ": \"save\" needs a \"path\"");
    // Files a render saves land next to its output, like the WAV and the log.
    if (!e.path.empty() && e.path[0] != '/') e.path = folderOf(output) + "/" + e.path;
    addEvent(std::move(e), where);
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
      logLine(line);
    }
    host.clearCaptures();
  };
  logMessages();
  checkBug("the patch");

  stage.set("starting the signal chain");
  std::string err;
  if (!host.startDsp(sr, vs, &err)) throw PatchError(err);
  checkBug("the start of the signal chain");

  // The recording streams to its file: after every vector each recorded outlet's samples are
  // taken from the host and go through the file's buffer. An outlet recorded twice is taken once.
  stage.set("creating the output file");
  std::unique_ptr<WavStream> wav;
  if (outFile)
    wav = std::make_unique<WavStream>(std::move(outFile), static_cast<int>(records.size()), sr, opt.format, frames,
                                      limits.riffDataLimit);
  std::vector<std::pair<t_object *, int>> taken;
  std::vector<size_t> takenOf;  // for every channel, its outlet in `taken`
  for (const auto &r : records) {
    size_t k = static_cast<size_t>(std::find(taken.begin(), taken.end(), r) - taken.begin());
    if (k == taken.size()) taken.push_back(r);
    takenOf.push_back(k);
  }
  std::vector<std::vector<double>> takes(taken.size(), std::vector<double>(static_cast<size_t>(vs), 0.0));
  std::vector<const double *> channelData(records.size(), nullptr);
  long written = 0;
  auto writeRecorded = [&] {
    for (size_t k = 0; k < taken.size(); ++k) host.takeRecorded(taken[k].first, taken[k].second, takes[k]);
    if (!wav || takes.empty()) return;
    long n = std::min(static_cast<long>(takes[0].size()), frames - written);  // the last vector may pass the end
    for (size_t c = 0; c < records.size(); ++c) channelData[c] = takes[takenOf[c]].data();
    if (n > 0) wav->write(channelData, n);
    written += std::max(n, 0L);
  };

  stage.set("rendering");
  stage.sr = sr;
  const long vectors = frames / vs + (frames % vs ? 1 : 0);  // frames and vs are bounded: no overflow
  auto wallStart = std::chrono::steady_clock::now();
  auto lastProgress = wallStart;
  size_t next = 0;
  for (long v = 0; v < vectors; ++v) {
    stage.frame = v * vs;
    while (next < events.size() && events[next].frame <= v * vs) {
      stage.where = events[next].where;
      deliverEvent(host, events[next]);
      checkFiles(events[next].where);
      checkBug(events[next].where);
      ++next;
    }
    stage.where.clear();
    host.runVectors(1);
    if (next > 0) checkFiles(events[next - 1].where);  // deferred work of the messages sent last
    if (failed) checkBug("the render at " + num(static_cast<double>(v * vs) / sr) + " s");
    logMessages();
    writeRecorded();
    auto now = std::chrono::steady_clock::now();
    if (!opt.quiet && now - lastProgress >= std::chrono::seconds(1)) {
      lastProgress = now;
      double done = static_cast<double>((v + 1) * vs) / sr;
      double wall = std::chrono::duration<double>(now - wallStart).count();
      std::fprintf(stderr, "render %d%% %.1f/%.1f s, %.0fx real time\n",
                   static_cast<int>(100.0 * static_cast<double>(v + 1) / static_cast<double>(vectors)), done, duration,
                   wall > 0 ? done / wall : 0.0);
    }
  }
  // Messages due at the very end of the render (no vector starts there) still go out.
  stage.frame = frames;
  for (; next < events.size() && events[next].frame <= frames; ++next) {
    stage.where = events[next].where;
    deliverEvent(host, events[next]);
    host.pump();
    checkFiles(events[next].where);
    checkBug(events[next].where);
  }
  stage.where.clear();
  logMessages();
  checkFiles("the render");
  checkBug("the end of the render");
  host.stopDsp();
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();

  stage.frame = -1;
  stage.set("closing the patch");
  host.freeAll();
  checkBug("the patch's closing");
  stage.set("finishing the output file");
  if (wav) wav->finish();
  if (!opt.quiet) {
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    std::fprintf(stderr,
                 "rendered %.3f s (%ld frames) at %.0f Hz, %zu channel%s, in %.2f s (%.0fx real time)%s%s%s, "
                 "peak memory %ld MB\n",
                 duration, frames, sr, records.size(), records.size() == 1 ? "" : "s", wall,
                 wall > 0 ? duration / wall : 0.0, records.empty() ? ", nothing recorded" : " to ",
                 records.empty() ? "" : output.c_str(), wav && wav->isRF64() ? " (RF64)" : "",
                 static_cast<long>(ru.ru_maxrss / 1024));
  }
  return 0;
}

}  // namespace

}  // namespace maxhost::runner
