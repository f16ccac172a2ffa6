// nifti_gz: gzip streams for nifti_read and nifti_write, through zlib in
// the calling process (no gzip program, no shell, no temporary files).
//
//   BYTES = nifti_gz('read', FILE, COUNT)
//     the first COUNT bytes of FILE's unpacked stream (uint8, 1 x N; fewer
//     when the stream ends before). A stream that ends within 1 MiB after
//     them is read to its end, so that its checksum and length are checked.
//   nifti_gz('write', FILE, HEAD, DATA)
//     writes FILE as the gzip stream of HEAD's bytes followed by DATA's
//     bytes in memory order (HEAD uint8; DATA real, full numeric or logical).
//   BYTES = nifti_gz('inflate', FILE, OFFSET, COUNT)
//     the first COUNT bytes of the zlib or gzip stream (told by its first
//     bytes) that starts OFFSET bytes into FILE, as 'read' gives them: the
//     data of a compressed MetaImage or NRRD file after its text header.
//
// Errors (nifti_gz:badInput, nifti_gz:cannotRead, nifti_gz:cannotWrite,
// nifti_gz:outOfMemory) name the file. Each is raised only after the file
// is closed and every buffer of ours is freed, outside any handler of ours:
// in Octave the host's error is a C++ exception.
#include <sys/stat.h>
#include <zlib.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "mex.h"

#if defined(_WIN32)
#define MODULE_EXPORT __declspec(dllexport)
#else
#define MODULE_EXPORT __attribute__((visibility("default")))
#endif

namespace {

// Deflate gives at most about 1032 bytes for one compressed byte; the slack
// covers the gzip header and trailer of a tiny stream.
constexpr double kMostRatio = 1032.0;
constexpr double kSlack = 65536.0;
constexpr std::size_t kChunk = std::size_t{1} << 30;   // gzread/gzwrite take unsigned counts
constexpr std::size_t kTailProbe = std::size_t{1} << 20;

struct Fault {
  char id[64];
  char text[1200];
};

bool fail(Fault& fault, const char* reason, const char* format, ...) __attribute__((format(printf, 3, 4)));

bool fail(Fault& fault, const char* reason, const char* format, ...) {
  std::snprintf(fault.id, sizeof fault.id, "nifti_gz:%s", reason);
  va_list args;
  va_start(args, format);
  std::vsnprintf(fault.text, sizeof fault.text, format, args);
  va_end(args);
  return false;
}

// Everything that a call holds, released on every way out.
struct Held {
  char* name = nullptr;
  gzFile gz = nullptr;
  unsigned char* scratch = nullptr;
  mxArray* out = nullptr;
  ~Held() {
    if (gz != nullptr) gzclose(gz);
    std::free(scratch);
    if (out != nullptr) mxDestroyArray(out);
    if (name != nullptr) mxFree(name);
  }
};

char* textOf(const mxArray* a) {
#if defined(MATLAB_MEX_FILE)
  return mxArrayToUTF8String(a);
#else
  return mxArrayToString(a);
#endif
}

bool isText(const mxArray* a) {
  return mxIsChar(a) && mxGetNumberOfElements(a) > 0 && mxGetM(a) == 1;
}

// The reason of zlib's last error (which zlib starts with the path), or of
// the system's.
const char* reasonOf(gzFile gz, const char* name, int saved_errno) {
  int code = Z_OK;
  const char* text = gz != nullptr ? gzerror(gz, &code) : nullptr;
  if (code == Z_ERRNO || text == nullptr || text[0] == '\0') {
    return saved_errno != 0 ? std::strerror(saved_errno) : "unknown failure";
  }
  const std::size_t n = std::strlen(name);
  if (std::strncmp(text, name, n) == 0 && text[n] == ':' && text[n + 1] == ' ') return text + n + 2;
  return text;
}

bool faulted(gzFile gz) {
  int code = Z_OK;
  gzerror(gz, &code);
  return code != Z_OK;
}

bool takeName(Held& held, const mxArray* a, Fault& fault) {
  if (!isText(a)) return fail(fault, "badInput", "FILE must be a file name");
  held.name = textOf(a);
  if (held.name == nullptr || std::strlen(held.name) != mxGetNumberOfElements(a)) {
    return fail(fault, "badInput", "FILE must be a file name without NUL characters");
  }
  return true;
}

bool readStream(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[], Fault& fault) {
  (void)nlhs;
  if (nrhs != 3) return fail(fault, "badInput", "read takes FILE and COUNT");
  Held held;
  if (!takeName(held, prhs[1], fault)) return false;
  const mxArray* c = prhs[2];
  if (!mxIsDouble(c) || mxIsComplex(c) || mxIsSparse(c) || mxGetNumberOfElements(c) != 1) {
    return fail(fault, "badInput", "COUNT must be a real double scalar");
  }
  const double count = mxGetScalar(c);
  if (!(count >= 0 && count <= 9.0e15) || count != std::floor(count)) {
    return fail(fault, "badInput", "COUNT must be a whole number from 0 to 9e15");
  }

  struct stat st;
  if (stat(held.name, &st) != 0) {
    return fail(fault, "cannotRead", "%s cannot be opened (%s)", held.name, std::strerror(errno));
  }
  if ((st.st_mode & S_IFMT) == S_IFDIR) {
    return fail(fault, "cannotRead", "%s is a directory, not a gzip file", held.name);
  }
  errno = 0;
  held.gz = gzopen(held.name, "rb");
  if (held.gz == nullptr) {
    return fail(fault, "cannotRead", "%s cannot be opened (%s)", held.name,
                errno != 0 ? std::strerror(errno) : "out of memory");
  }
  gzbuffer(held.gz, 256 * 1024);

  // Never more room than the stream could hold, whatever COUNT claims.
  const double most = static_cast<double>(st.st_size) * kMostRatio + kSlack;
  const double room = count < most ? count : most;
  if (room > static_cast<double>(SIZE_MAX / 2)) {
    return fail(fault, "outOfMemory", "%s: %.0f bytes do not fit in memory", held.name, room);
  }
  const std::size_t want = static_cast<std::size_t>(room);
  held.out = mxCreateUninitNumericMatrix(1, want, mxUINT8_CLASS, mxREAL);
  if (held.out == nullptr) {
    return fail(fault, "outOfMemory", "%s: out of memory for %zu bytes", held.name, want);
  }
  unsigned char* data = static_cast<unsigned char*>(mxGetData(held.out));
  std::size_t got = 0;
  bool ended = false;
  while (got < want) {
    const std::size_t ask = want - got < kChunk ? want - got : kChunk;
    errno = 0;
    const int n = gzread(held.gz, data + got, static_cast<unsigned>(ask));
    if (n < 0) {
      return fail(fault, "cannotRead", "%s cannot be unpacked (%s)", held.name, reasonOf(held.gz, held.name, errno));
    }
    if (got == 0 && n > 0 && gzdirect(held.gz)) {
      return fail(fault, "cannotRead", "%s is not gzip-compressed", held.name);
    }
    got += static_cast<std::size_t>(n);
    if (static_cast<std::size_t>(n) < ask) {
      // zlib gives what it unpacked before a fault, and keeps the fault.
      if (faulted(held.gz)) {
        return fail(fault, "cannotRead", "%s cannot be unpacked (%s)", held.name, reasonOf(held.gz, held.name, errno));
      }
      ended = true;
      break;
    }
  }
  if (!ended) {
    // A stream that ends soon after is read to its end: a cut or damaged
    // tail is then found by zlib's length and checksum tests.
    held.scratch = static_cast<unsigned char*>(std::malloc(kTailProbe));
    if (held.scratch == nullptr) {
      return fail(fault, "outOfMemory", "%s: out of memory", held.name);
    }
    errno = 0;
    const int n = gzread(held.gz, held.scratch, static_cast<unsigned>(kTailProbe));
    if (n < 0 || faulted(held.gz)) {
      return fail(fault, "cannotRead", "%s cannot be unpacked (%s)", held.name, reasonOf(held.gz, held.name, errno));
    }
  }
  if (got < want) mxSetN(held.out, got);
  plhs[0] = held.out;
  held.out = nullptr;
  return true;
}

// What inflate may hand back for the IN bytes of a stream after OFFSET.
bool roomFor(const char* name, double in, double count, std::size_t& want, Fault& fault) {
  const double most = in * kMostRatio + kSlack;
  const double room = count < most ? count : most;
  if (room > static_cast<double>(SIZE_MAX / 2)) {
    return fail(fault, "outOfMemory", "%s: %.0f bytes do not fit in memory", name, room);
  }
  want = static_cast<std::size_t>(room);
  return true;
}

struct Inflater {
  z_stream z{};
  bool open = false;
  std::FILE* file = nullptr;
  unsigned char* in = nullptr;
  ~Inflater() {
    if (open) inflateEnd(&z);
    if (file != nullptr) std::fclose(file);
    std::free(in);
  }
};

constexpr std::size_t kInChunk = std::size_t{1} << 18;

// Inflates into OUT[0, SIZE) from the file; ENDED when the stream's end
// (checksum and, for gzip, length checked by zlib) is reached.
bool inflateInto(Inflater& s, const char* name, unsigned char* out, std::size_t size, std::size_t& got,
                 bool& ended, Fault& fault) {
  got = 0;
  while (got < size && !ended) {
    if (s.z.avail_in == 0) {
      const std::size_t n = std::fread(s.in, 1, kInChunk, s.file);
      if (n == 0) {
        if (std::ferror(s.file)) return fail(fault, "cannotRead", "%s cannot be read (%s)", name, std::strerror(errno));
        return fail(fault, "cannotRead", "%s cannot be unpacked (the compressed stream is cut short)", name);
      }
      s.z.next_in = s.in;
      s.z.avail_in = static_cast<uInt>(n);
    }
    const std::size_t ask = size - got < kChunk ? size - got : kChunk;
    s.z.next_out = out + got;
    s.z.avail_out = static_cast<uInt>(ask);
    const int rc = inflate(&s.z, Z_NO_FLUSH);
    got += ask - s.z.avail_out;
    if (rc == Z_STREAM_END) {
      ended = true;
    } else if (rc == Z_MEM_ERROR) {
      return fail(fault, "outOfMemory", "%s: out of memory", name);
    } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
      return fail(fault, "cannotRead", "%s cannot be unpacked (%s)", name,
                  s.z.msg != nullptr ? s.z.msg : "not a zlib or gzip stream");
    }
  }
  return true;
}

bool inflateStream(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[], Fault& fault) {
  (void)nlhs;
  if (nrhs != 4) return fail(fault, "badInput", "inflate takes FILE, OFFSET and COUNT");
  Held held;
  if (!takeName(held, prhs[1], fault)) return false;
  double whole[2];
  for (int k = 0; k < 2; ++k) {
    const mxArray* c = prhs[2 + k];
    if (!mxIsDouble(c) || mxIsComplex(c) || mxIsSparse(c) || mxGetNumberOfElements(c) != 1) {
      return fail(fault, "badInput", "%s must be a real double scalar", k == 0 ? "OFFSET" : "COUNT");
    }
    whole[k] = mxGetScalar(c);
    if (!(whole[k] >= 0 && whole[k] <= 9.0e15) || whole[k] != std::floor(whole[k])) {
      return fail(fault, "badInput", "%s must be a whole number from 0 to 9e15", k == 0 ? "OFFSET" : "COUNT");
    }
  }
  struct stat st;
  if (stat(held.name, &st) != 0) {
    return fail(fault, "cannotRead", "%s cannot be opened (%s)", held.name, std::strerror(errno));
  }
  if ((st.st_mode & S_IFMT) == S_IFDIR) {
    return fail(fault, "cannotRead", "%s is a directory, not a compressed file", held.name);
  }
  const double size = static_cast<double>(st.st_size);
  if (whole[0] > size) {
    return fail(fault, "cannotRead", "%s is cut short (%.0f bytes, its data starts at byte %.0f)", held.name, size,
                whole[0]);
  }
  Inflater s;
  errno = 0;
  s.file = std::fopen(held.name, "rb");
  if (s.file == nullptr) {
    return fail(fault, "cannotRead", "%s cannot be opened (%s)", held.name, std::strerror(errno));
  }
  // fseek takes a long: a 32-bit long seeks in steps.
  for (double left = whole[0]; left > 0;) {
    const double step = left < 1.0e9 ? left : 1.0e9;
    if (std::fseek(s.file, static_cast<long>(step), SEEK_CUR) != 0) {
      return fail(fault, "cannotRead", "%s cannot be read (%s)", held.name, std::strerror(errno));
    }
    left -= step;
  }
  s.in = static_cast<unsigned char*>(std::malloc(kInChunk));
  if (s.in == nullptr) return fail(fault, "outOfMemory", "%s: out of memory", held.name);
  // 15 + 32: a zlib or a gzip header, told apart by zlib.
  if (inflateInit2(&s.z, 15 + 32) != Z_OK) return fail(fault, "outOfMemory", "%s: out of memory", held.name);
  s.open = true;

  std::size_t want = 0;
  if (!roomFor(held.name, size - whole[0], whole[1], want, fault)) return false;
  held.out = mxCreateUninitNumericMatrix(1, want, mxUINT8_CLASS, mxREAL);
  if (held.out == nullptr) {
    return fail(fault, "outOfMemory", "%s: out of memory for %zu bytes", held.name, want);
  }
  std::size_t got = 0;
  bool ended = false;
  if (!inflateInto(s, held.name, static_cast<unsigned char*>(mxGetData(held.out)), want, got, ended, fault)) {
    return false;
  }
  if (!ended) {
    // As in read: a stream that ends soon after is checked to its end.
    held.scratch = static_cast<unsigned char*>(std::malloc(kTailProbe));
    if (held.scratch == nullptr) return fail(fault, "outOfMemory", "%s: out of memory", held.name);
    std::size_t extra = 0;
    if (!inflateInto(s, held.name, held.scratch, kTailProbe, extra, ended, fault)) return false;
  }
  if (got < want) mxSetN(held.out, got);
  plhs[0] = held.out;
  held.out = nullptr;
  return true;
}

bool writeStream(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[], Fault& fault) {
  (void)plhs;
  if (nlhs > 0) return fail(fault, "badInput", "write gives no output");
  if (nrhs != 4) return fail(fault, "badInput", "write takes FILE, HEAD and DATA");
  Held held;
  if (!takeName(held, prhs[1], fault)) return false;
  const mxArray* head = prhs[2];
  const mxArray* body = prhs[3];
  if (mxGetClassID(head) != mxUINT8_CLASS || mxIsComplex(head) || mxIsSparse(head)) {
    return fail(fault, "badInput", "HEAD must be a uint8 array");
  }
  if (!(mxIsNumeric(body) || mxIsLogical(body)) || mxIsComplex(body) || mxIsSparse(body)) {
    return fail(fault, "badInput", "DATA must be a real, full numeric or logical array");
  }
  struct stat st;
  if (stat(held.name, &st) == 0 && (st.st_mode & S_IFMT) == S_IFDIR) {
    return fail(fault, "cannotWrite", "%s cannot be written: it is a directory", held.name);
  }
  errno = 0;
  // Floating-point voxels hold few repeated strings: run-length matching
  // packs them within 2 % of the default's size at 2.5 times its speed
  // (an 85 MB displacement field 4.9 -> 1.7 s); other classes as gzip does.
  held.gz = gzopen(held.name, mxIsSingle(body) || mxIsDouble(body) ? "wb1R" : "wb6");
  if (held.gz == nullptr) {
    return fail(fault, "cannotWrite", "%s cannot be written (%s)", held.name,
                errno != 0 ? std::strerror(errno) : "out of memory");
  }
  gzbuffer(held.gz, 256 * 1024);
  const struct {
    const unsigned char* data;
    std::size_t size;
  } parts[2] = {{static_cast<const unsigned char*>(mxGetData(head)), mxGetNumberOfElements(head)},
                {static_cast<const unsigned char*>(mxGetData(body)),
                 mxGetNumberOfElements(body) * mxGetElementSize(body)}};
  for (const auto& part : parts) {
    for (std::size_t done = 0; done < part.size;) {
      const std::size_t ask = part.size - done < kChunk ? part.size - done : kChunk;
      errno = 0;
      const int n = gzwrite(held.gz, part.data + done, static_cast<unsigned>(ask));
      if (n <= 0) {
        return fail(fault, "cannotWrite", "%s cannot be written (%s)", held.name, reasonOf(held.gz, held.name, errno));
      }
      done += static_cast<std::size_t>(n);
    }
  }
  gzFile gz = held.gz;
  held.gz = nullptr;
  errno = 0;
  const int closed = gzclose(gz);
  if (closed != Z_OK) {
    return fail(fault, "cannotWrite", "%s cannot be written (%s)", held.name,
                closed == Z_ERRNO && errno != 0 ? std::strerror(errno) : "zlib could not finish the stream");
  }
  return true;
}

bool run(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[], Fault& fault) {
  char verb[8] = "";
  if (nrhs < 1 || !isText(prhs[0]) || mxGetNumberOfElements(prhs[0]) >= sizeof verb ||
      mxGetString(prhs[0], verb, sizeof verb) != 0) {
    return fail(fault, "badInput", "the first input must be 'read', 'write' or 'inflate'");
  }
  if (std::strcmp(verb, "read") == 0) return readStream(nlhs, plhs, nrhs, prhs, fault);
  if (std::strcmp(verb, "write") == 0) return writeStream(nlhs, plhs, nrhs, prhs, fault);
  if (std::strcmp(verb, "inflate") == 0) return inflateStream(nlhs, plhs, nrhs, prhs, fault);
  return fail(fault, "badInput", "the first input must be 'read', 'write' or 'inflate'");
}

}  // namespace

extern "C" MODULE_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  Fault fault;
  fault.id[0] = '\0';
  fault.text[0] = '\0';
  bool done = false;
  try {
    done = run(nlhs, plhs, nrhs, prhs, fault);
  } catch (const std::bad_alloc&) {
    fail(fault, "outOfMemory", "out of memory");
  } catch (...) {
    fail(fault, "internal", "unexpected failure");
  }
  if (!done) mexErrMsgIdAndTxt(fault.id, "%s", fault.text);
}
