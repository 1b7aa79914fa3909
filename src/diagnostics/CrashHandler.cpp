/*
 * Writes a crash report from inside a fatal-signal handler, then lets the process die of that same
 * signal. install does the work that allocates (escaped texts, image table, folder descriptor,
 * pipe, first backtrace) and publishes it through atomic pointers before it registers the handler.
 * On a crash one thread claims the report, fills the static Crash record and writes the file
 * twice: first with bare addresses, then with symbol names read back through the pipe. The handler
 * formats with Output instead of printf or strings, because the heap may be locked or damaged. An
 * alarm bounds the whole run.
 */
#include "diagnostics/CrashHandler.h"

#include "core/AtomicFile.h"
#include "core/Json.h"
#include "core/Paths.h"
#include "diagnostics/CrashSentinel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <ucontext.h>
#include <unistd.h>

// Only constant-initialised globals here: the handler may be installed by code
// that runs before this file's dynamic initialisers.

namespace diagnostics {

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kMaxFrames = 64;
constexpr int kSymbolisedFrames = 32;  // what backtrace_symbols_fd looks up (fits the pipe)
constexpr std::size_t kSymbolLength = 256;
// Covers everything up to the end of the first report; the symbol lookup after it re-arms the
// alarm with 3 seconds of its own.
constexpr unsigned kReportTimeLimitSeconds = 5;

// ---- prepared at install time ---------------------------------------------

struct Segment {
    // The range is half-open: an address equal to end belongs to whatever is mapped next. One
    // image usually has several segments.
    std::uintptr_t start;
    std::uintptr_t end;
    int image;
};

// The loaded images. Published through an atomic pointer; replaced tables are
// never freed, because a handler may still be reading one.
struct ImageTable {
    // Segment::image, the position in bias and the position in usedImagesJson are the same index,
    // so all three must be filled in the same order.
    std::vector<Segment> segments;
    std::vector<std::uintptr_t> bias;  // per image: its load address
    std::string usedImagesJson;        // "[{...},...]"
};

// Texts are escaped at install time because the JSON library allocates. The handler copies them
// out with raw(), so an unescaped value here would break the report.
struct Prepared {
    std::string procName;    // JSON-escaped, without quotes
    std::string procPath;    // JSON-escaped
    std::string appVersion;  // JSON-escaped
    std::string osVersion;   // JSON-escaped
    int directoryFd = -1;    // the crash-report folder
    int pipeRead = -1;       // backtrace_symbols_fd writes here ...
    int pipeWrite = -1;      // ... and the handler reads it back
};

std::atomic<ImageTable*> images{nullptr};
std::atomic<Prepared*> prepared{nullptr};
std::atomic<bool> installed{false};
// Thread id of the thread that reports, 0 while there is none. It is not reset, so a process
// handles one crash.
std::atomic<long> handlingThread{0};
std::atomic<int> handledSignal{0};  // the fatal signal being reported
// Used by the thread that first calls install, if that thread has no alternate stack yet. Static,
// so it needs no allocation and outlives the call.
alignas(16) char alternateStack[64 * 1024];

// ---- async-signal-safe output ---------------------------------------------

// Buffered writes to a file descriptor (or, with fd -1, into the buffer alone)
// with hand-written number formatting.
template <std::size_t Capacity>
struct Output {
    int fd;
    char buffer[Capacity];
    std::size_t length = 0;
    bool failed = false;

    // A write may take fewer bytes than offered, so the loop goes on from `done`: if 4096 of 8192
    // bytes are accepted, the next write starts at 4096. With fd -1 the length is kept, since the
    // buffer itself is the result. After an error the text is dropped and `failed` stays set, so a
    // caller can check once at the end.
    void flush() {
        if (fd < 0) return;
        std::size_t done = 0;
        while (done < length && !failed) {
            const ssize_t n = ::write(fd, buffer + done, length - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                failed = true;
            } else {
                done += std::size_t(n);
            }
        }
        length = 0;
    }
    void put(char c) {
        if (length == Capacity) {
            if (fd < 0) return;  // a name that does not fit is cut short
            flush();
        }
        buffer[length++] = c;
    }
    void raw(const char* s, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) put(s[i]);
    }
    void raw(const char* s) { raw(s, std::strlen(s)); }
    void raw(const std::string& s) { raw(s.data(), s.size()); }
    void unsignedNumber(unsigned long long v) {
        // The largest 64-bit value has 20 digits. Digits come out lowest first and are emitted
        // backwards; do-while makes 0 print as one digit.
        char digits[24];
        int n = 0;
        do {
            digits[n++] = char('0' + v % 10);
            v /= 10;
        } while (v);
        while (n) put(digits[--n]);
    }
    void number(long long v) {
        if (v < 0) {
            put('-');
            // Subtracting in unsigned arithmetic also works for the smallest long long, whose
            // negation does not fit the signed type.
            unsignedNumber(0ULL - static_cast<unsigned long long>(v));
        } else {
            unsignedNumber(static_cast<unsigned long long>(v));
        }
    }
    void hex(std::uintptr_t v, int width = 0) {
        char digits[20];
        int n = 0;
        do {
            digits[n++] = "0123456789abcdef"[v & 0xf];
            v >>= 4;
        } while (v);
        while (n < width) digits[n++] = '0';
        raw("0x");
        while (n) put(digits[--n]);
    }
    void twoDigits(int v) {
        // Prints the last two decimal digits, zero-padded: 7 gives "07".
        put(char('0' + v / 10 % 10));
        put(char('0' + v % 10));
    }
    // A JSON string from bytes of unknown encoding: control characters escaped,
    // bytes outside ASCII replaced so the document stays valid UTF-8.
    void jsonString(const char* s, std::size_t n) {
        put('"');
        for (std::size_t i = 0; i < n; ++i) {
            const unsigned char c = static_cast<unsigned char>(s[i]);
            if (c == '"' || c == '\\') {
                put('\\');
                put(char(c));
            } else if (c < 0x20) {
                raw("\\u00");
                put("0123456789abcdef"[c >> 4]);
                put("0123456789abcdef"[c & 0xf]);
            } else if (c >= 0x80) {
                put('?');
            } else {
                put(char(c));
            }
        }
        put('"');
    }
    // The name is written without escaping, so it has to be a plain literal.
    void key(const char* k) {
        put('"');
        raw(k);
        raw("\":");
    }
};
using Out = Output<8192>;
using NameOut = Output<128>;

// ---- names of signals and codes --------------------------------------------

const char* signalName(int sig) {
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    }
    return "SIGNAL";
}

const char* signalDescription(int sig) {
    switch (sig) {
    case SIGSEGV: return "Segmentation fault";
    case SIGBUS: return "Bus error";
    case SIGILL: return "Illegal instruction";
    case SIGFPE: return "Floating point exception";
    case SIGABRT: return "Aborted";
    }
    return "Fatal signal";
}

// The kind of fault (si_code) in the kernel's own names.
const char* codeName(int sig, int code) {
    // These codes mean the same for every signal and are tried first. The rest are numbered anew
    // for each signal (SEGV_MAPERR and BUS_ADRALN are both 1), so they can be named only together
    // with `sig`. For an unknown code the result is null and writeReport leaves out "type".
    switch (code) {
    case SI_USER: return "SI_USER";
    case SI_QUEUE: return "SI_QUEUE";
    case SI_TKILL: return "SI_TKILL";
    case SI_KERNEL: return "SI_KERNEL";
    default: break;
    }
    if (sig == SIGSEGV) {
        switch (code) {
        case SEGV_MAPERR: return "SEGV_MAPERR";
        case SEGV_ACCERR: return "SEGV_ACCERR";
#ifdef SEGV_BNDERR
        case SEGV_BNDERR: return "SEGV_BNDERR";
#endif
#ifdef SEGV_PKUERR
        case SEGV_PKUERR: return "SEGV_PKUERR";
#endif
        }
    } else if (sig == SIGBUS) {
        switch (code) {
        case BUS_ADRALN: return "BUS_ADRALN";
        case BUS_ADRERR: return "BUS_ADRERR";
        case BUS_OBJERR: return "BUS_OBJERR";
#ifdef BUS_MCEERR_AR
        case BUS_MCEERR_AR: return "BUS_MCEERR_AR";
        case BUS_MCEERR_AO: return "BUS_MCEERR_AO";
#endif
        }
    } else if (sig == SIGILL) {
        switch (code) {
        case ILL_ILLOPC: return "ILL_ILLOPC";
        case ILL_ILLOPN: return "ILL_ILLOPN";
        case ILL_ILLADR: return "ILL_ILLADR";
        case ILL_ILLTRP: return "ILL_ILLTRP";
        case ILL_PRVOPC: return "ILL_PRVOPC";
        case ILL_PRVREG: return "ILL_PRVREG";
        case ILL_COPROC: return "ILL_COPROC";
        case ILL_BADSTK: return "ILL_BADSTK";
        }
    } else if (sig == SIGFPE) {
        switch (code) {
        case FPE_INTDIV: return "FPE_INTDIV";
        case FPE_INTOVF: return "FPE_INTOVF";
        case FPE_FLTDIV: return "FPE_FLTDIV";
        case FPE_FLTOVF: return "FPE_FLTOVF";
        case FPE_FLTUND: return "FPE_FLTUND";
        case FPE_FLTRES: return "FPE_FLTRES";
        case FPE_FLTINV: return "FPE_FLTINV";
        case FPE_FLTSUB: return "FPE_FLTSUB";
        }
    }
    return nullptr;
}

// Only for these codes does siginfo carry the sender's pid; for a fault the same storage holds
// other data.
bool sentByProcess(int code) { return code == SI_USER || code == SI_QUEUE || code == SI_TKILL; }

bool hasFaultAddress(int sig) { return sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE; }

// Returns 0 when there is no context or the processor is not one of those listed; onFatalSignal
// takes 0 as "unknown" and relies on the unwinder alone.
std::uintptr_t programCounter(void* context) {
    if (!context) return 0;
    const ucontext_t* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    return std::uintptr_t(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return std::uintptr_t(uc->uc_mcontext.pc);
#elif defined(__i386__)
    return std::uintptr_t(uc->uc_mcontext.gregs[REG_EIP]);
#else
    (void)uc;
    return 0;
#endif
}

// ---- what one crash collected ----------------------------------------------

struct Symbol {
    // Not zero-terminated: nameLength says how much is valid, and 0 means no symbol was found. A
    // location of -1 means the offset is unknown.
    char name[kSymbolLength];
    std::size_t nameLength = 0;
    long long location = -1;  // offset of the frame's address from the symbol
};

struct Crash {
    int sig = 0;
    int code = 0;
    std::uintptr_t faultAddress = 0;
    bool hasAddress = false;
    pid_t pid = 0;
    long tid = 0;
    pid_t sender = 0;
    char senderName[64];
    std::size_t senderNameLength = 0;
    char threadName[32];
    std::size_t threadNameLength = 0;
    struct timespec when {};
    void* frames[kMaxFrames + 1];
    int frameCount = 0;
    Symbol symbols[kSymbolisedFrames];
    int symbolCount = 0;
};

// Constant-initialised, so they are ready before any constructor runs (a crash
// can come before main).
constinit Out reportOut{-1, {}, 0, false};
constinit Crash crash{};  // one per process; filled by the one thread that handles a crash
// Static because it is as large as the whole alternate stack the handler may be running on.
char symbolText[64 * 1024];

// Civil date in UTC from seconds since 1970 (no library call: gmtime is not
// async-signal-safe).
void civil(long long seconds, int& y, int& mo, int& d, int& h, int& mi, int& s) {
    // The era steps count 400-year blocks of 146097 days, in years that start in March so that the
    // leap day comes last. For 2024-05-01, day 19844 becomes 739312 after the shift: era 5, day of
    // era 8827, year of era 24, day of year 61, month index 2. That gives day 1, month 2 + 3 = 5
    // and year 24 + 2000.
    long long days = seconds / 86400;
    long long rest = seconds % 86400;
    // Division truncates toward zero, so times before 1970 need the correction: second -1 becomes
    // day -1, 23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    h = int(rest / 3600);
    mi = int(rest % 3600 / 60);
    s = int(rest % 60);
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned doe = unsigned(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    mo = int(mp < 10 ? mp + 3 : mp - 9);
    // January and February close a March-based year, so they belong to the next calendar year.
    y = int((long long)yoe + era * 400 + (mo <= 2 ? 1 : 0));
}

// Writes whole seconds, such as 2024-05-01T12:00:00Z; the nanoseconds are dropped.
void isoTime(Out& out, const struct timespec& t) {
    int y, mo, d, h, mi, s;
    civil(t.tv_sec, y, mo, d, h, mi, s);
    out.unsignedNumber(unsigned(y));
    out.put('-');
    out.twoDigits(mo);
    out.put('-');
    out.twoDigits(d);
    out.put('T');
    out.twoDigits(h);
    out.put(':');
    out.twoDigits(mi);
    out.put(':');
    out.twoDigits(s);
    out.put('Z');
}

// "Quillmere-2024-05-01-120000-4242.ips" (UTC), plus `suffix`.
std::size_t reportName(char* name, std::size_t capacity, const Crash& c, const char* suffix) {
    // With fd -1 nothing is written: the name is put together in the buffer and then copied out,
    // cut to leave room for the terminator. It depends only on the crash time, the pid and the
    // suffix, so both passes over one crash get the same names.
    NameOut out{-1, {}, 0, false};
    int y, mo, d, h, mi, s;
    civil(c.when.tv_sec, y, mo, d, h, mi, s);
    out.raw(CrashSentinel::kReportPrefix);
    out.unsignedNumber(unsigned(y));
    out.put('-');
    out.twoDigits(mo);
    out.put('-');
    out.twoDigits(d);
    out.put('-');
    out.twoDigits(h);
    out.twoDigits(mi);
    out.twoDigits(s);
    out.put('-');
    out.unsignedNumber(unsigned(c.pid));
    out.raw(CrashSentinel::kReportSuffix);
    out.raw(suffix);
    const std::size_t n = std::min(out.length, capacity - 1);
    std::memcpy(name, out.buffer, n);
    name[n] = '\0';
    return n;
}

// Returns -1 without a table and for addresses outside every recorded segment, such as generated
// code or a library loaded after the last refreshImages.
int imageOf(const ImageTable* table, std::uintptr_t address) {
    if (!table) return -1;
    for (const Segment& s : table->segments)
        if (address >= s.start && address < s.end) return s.image;
    return -1;
}

// Emits two JSON documents, each on one line: a short header, then the body. Strings from Prepared
// go out as they are, while names gathered during the crash pass through jsonString. The caller
// has to set out.fd and clear its state first, and check out.failed afterwards.
void writeReport(Out& out, const Crash& c, const Prepared& p, const ImageTable* table, bool withSymbols) {
    // First document: the header.
    out.raw("{\"app_name\":\"Quillmere\",\"app_version\":\"");
    out.raw(p.appVersion);
    out.raw("\",\"timestamp\":\"");
    isoTime(out, c.when);
    out.raw("\",\"name\":\"");
    out.raw(p.procName);
    out.raw("\",\"pid\":");
    out.number(c.pid);
    out.raw(",\"os_version\":\"");
    out.raw(p.osVersion);
    out.raw("\",\"report_format\":\"quillmere-crash-1\"}\n");

    // Second document: the body.
    out.raw("{\"procName\":\"");
    out.raw(p.procName);
    out.raw("\",\"procPath\":\"");
    out.raw(p.procPath);
    out.raw("\",\"pid\":");
    out.number(c.pid);
    out.raw(",\"captureTime\":\"");
    isoTime(out, c.when);
    out.raw("\",");

    out.key("exception");
    out.put('{');
    if (const char* name = codeName(c.sig, c.code)) {
        out.key("type");
        out.put('"');
        out.raw(name);
        out.raw("\",");
    }
    out.key("signal");
    out.put('"');
    out.raw(signalName(c.sig));
    out.raw("\",");
    out.key("code");
    out.number(c.code);
    if (c.hasAddress) {
        out.put(',');
        out.key("address");
        out.put('"');
        out.hex(c.faultAddress);
        out.put('"');
    }
    out.raw("},");

    out.key("termination");
    out.raw("{\"namespace\":\"SIGNAL\",\"code\":");
    out.number(c.sig);
    out.raw(",\"indicator\":\"");
    out.raw(signalDescription(c.sig));
    out.raw("\",");
    out.key("byProc");
    // A signal from another process is credited to that process by name, or as "pid 4242" when its
    // name could not be read. Faults and the process's own abort() have sender equal to pid and
    // name this process.
    if (c.sender != c.pid) {
        if (c.senderNameLength) {
            out.jsonString(c.senderName, c.senderNameLength);
        } else {
            out.raw("\"pid ");
            out.number(c.sender);
            out.put('"');
        }
    } else {
        out.put('"');
        out.raw(p.procName);
        out.put('"');
    }
    out.put(',');
    out.key("byPid");
    out.number(c.sender);
    out.raw("},");

    // Only the crashing thread is listed, which is why the faulting index is the constant 0.
    out.raw("\"faultingThread\":0,\"threads\":[{\"id\":");
    out.number(c.tid);
    out.raw(",\"name\":");
    out.jsonString(c.threadName, c.threadNameLength);
    out.raw(",\"triggered\":true,\"frames\":[");
    for (int i = 0; i < c.frameCount; ++i) {
        const std::uintptr_t address = std::uintptr_t(c.frames[i]);
        const int image = imageOf(table, address);
        if (i) out.put(',');
        out.put('{');
        if (image >= 0) {
            out.key("imageIndex");
            out.number(image);
            out.put(',');
            out.key("imageOffset");
            // Relative to the load address, so the value stays the same from run to run under
            // address randomisation: 0x7f0000001234 in an image with bias 0x7f0000000000 is
            // written as 4660. Without an image the absolute address is written and imageIndex is
            // absent.
            out.unsignedNumber(address - table->bias[std::size_t(image)]);
        } else {
            out.key("imageOffset");
            out.unsignedNumber(address);
        }
        if (withSymbols && i < c.symbolCount && c.symbols[i].nameLength) {
            out.put(',');
            out.key("symbol");
            out.jsonString(c.symbols[i].name, c.symbols[i].nameLength);
            if (c.symbols[i].location >= 0) {
                out.put(',');
                out.key("symbolLocation");
                out.number(c.symbols[i].location);
            }
        }
        out.put('}');
    }
    out.raw("]}],");
    out.key("usedImages");
    if (table)
        out.raw(table->usedImagesJson);
    else
        out.raw("[]");
    out.raw("}\n");
    out.flush();
}

// Writes the report to a temporary name and renames it into place, so the
// sentinel never reads half a report.
bool writeReportFile(const Crash& c, const Prepared& p, const ImageTable* table, bool withSymbols) {
    char temporary[128];
    char final[128];
    // Both passes use these same two names, so the second report replaces the first. If the second
    // pass fails before its rename, the first report is still in place.
    reportName(temporary, sizeof temporary, c, ".tmp");
    reportName(final, sizeof final, c, "");
    const int fd = ::openat(p.directoryFd, temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // The shared static buffer keeps 8 KB off the handler's stack. It still holds the state of the
    // previous pass, so descriptor, length and error flag are set anew.
    Out& out = reportOut;
    out.fd = fd;
    out.length = 0;
    out.failed = false;
    writeReport(out, c, p, table, withSymbols);
    ::close(fd);
    // A partial file, from a full disk for example, is removed and never gets the final name.
    if (out.failed) {
        ::unlinkat(p.directoryFd, temporary, 0);
        return false;
    }
    return ::renameat(p.directoryFd, temporary, p.directoryFd, final) == 0;
}

// Reads the lines backtrace_symbols_fd wrote ("path(symbol+0x10) [0x...]")
// back out of the pipe, one per frame.
void readSymbols(Crash& c, const Prepared& p, int count) {
    std::size_t length = 0;
    // The read end is non-blocking, so an emptied pipe ends the loop with an error. End of file
    // would not come, because this process itself holds the write end open.
    for (;;) {
        const ssize_t n = ::read(p.pipeRead, symbolText + length, sizeof symbolText - 1 - length);
        if (n > 0) {
            length += std::size_t(n);
            if (length == sizeof symbolText - 1) break;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    std::size_t start = 0;
    int line = 0;
    // Line number and frame index are the same thing here: backtrace_symbols_fd writes one line
    // per address, in order.
    while (start < length && line < count) {
        std::size_t end = start;
        while (end < length && symbolText[end] != '\n') ++end;
        Symbol& symbol = c.symbols[line];
        symbol.nameLength = 0;
        symbol.location = -1;
        // The part in parentheses; a line without a symbol has "(+0x...)" or none.
        std::size_t open = end, close = end;
        // Scans from the right, so parentheses in the path do not matter: the last ')' is found
        // first, then the nearest '(' before it. If either is missing, open stays equal to end and
        // the frame gets no symbol.
        for (std::size_t i = end; i > start; --i) {
            if (symbolText[i - 1] == ')' && close == end) close = i - 1;
            if (symbolText[i - 1] == '(' && close != end) {
                open = i - 1;
                break;
            }
        }
        // A sign right after '(' means the offset counts from the image and no symbol name is
        // known; imageOffset already covers that case.
        if (open < close && symbolText[open + 1] != '+' && symbolText[open + 1] != '-') {
            // The last '+' separates name and offset. For "(run+0x1f)" the name is "run" and the
            // value 31, reported as 31 for the first frame and as 32 for later ones. Without a
            // '+', the whole text is the name and location stays -1.
            std::size_t plus = close;
            for (std::size_t i = open + 1; i < close; ++i)
                if (symbolText[i] == '+') plus = i;
            const std::size_t n = std::min(plus - open - 1, kSymbolLength);
            std::memcpy(symbol.name, symbolText + open + 1, n);
            symbol.nameLength = n;
            if (plus + 2 < close && symbolText[plus + 1] == '0' && symbolText[plus + 2] == 'x') {
                long long value = 0;
                for (std::size_t i = plus + 3; i < close; ++i) {
                    const char ch = symbolText[i];
                    const int digit = ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10 : -1;
                    if (digit < 0) break;
                    value = value * 16 + digit;
                }
                // Return addresses were looked up one byte earlier (see below).
                symbol.location = value + (line > 0 ? 1 : 0);
            }
        }
        ++line;
        start = end + 1;
    }
    // May be lower than `count` if the output was cut short; writeReport then leaves the remaining
    // frames without symbols.
    c.symbolCount = line;
}

// Reads a path such as /proc/4242/comm. If the sender has already exited or cannot be read,
// senderNameLength stays 0 and the report shows the pid instead. The kernel ends the name with a
// newline, which is stripped.
void readSenderName(Crash& c) {
    char path[128];
    NameOut out{-1, {}, 0, false};
    out.raw("/proc/");
    out.number(c.sender);
    out.raw("/comm");
    std::memcpy(path, out.buffer, out.length);
    path[out.length] = '\0';
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    const ssize_t n = ::read(fd, c.senderName, sizeof c.senderName);
    ::close(fd);
    if (n <= 0) return;
    std::size_t length = std::size_t(n);
    while (length && (c.senderName[length - 1] == '\n' || c.senderName[length - 1] == '\0')) --length;
    c.senderNameLength = length;
}

void resetAndRaise(int sig) {
    // Restoring the default action first is what ends the process: with onFatalSignal still
    // registered, the raised signal would only enter it again.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(sig, &action, nullptr);
    // Blocked while this handler runs; delivered with the default action on return.
    ::raise(sig);
}

// The alarm guard: writing the report hangs, so the process ends now, with the
// signal it was dying of rather than SIGALRM.
void onReportTimeout(int) {
    // Set before the alarm is armed. The exit status at the end is a fallback in the shell's form
    // for a death by signal: 128 + 11 = 139 for SIGSEGV.
    const int sig = handledSignal.load();
    if (sig > 0) {
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        ::sigaction(sig, &action, nullptr);
        // On the crashing thread the signal is blocked while its handler runs.
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, sig);
        ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
        ::raise(sig);
    }
    ::_exit(128 + (sig > 0 ? sig : SIGALRM));
}

// Kept out of line so that it has a stack frame of its own; the fallback below that skips two
// frames counts on it.
__attribute__((noinline)) void onFatalSignal(int sig, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    const long tid = long(::syscall(SYS_gettid));
    // Thread ids are never 0, so 0 can stand for "nobody yet". When the exchange fails, `expected`
    // receives the id of the thread that holds the report, which tells a second crashing thread
    // from a crash inside this handler.
    long expected = 0;
    if (!handlingThread.compare_exchange_strong(expected, tid)) {
        // About ten seconds of waiting outlasts the reporting thread, whose alarms allow at most 5
        // and then 3 seconds. Returning sooner would kill the process in the middle of the report.
        if (expected != tid) {
            // Another thread is writing the report and will end the process.
            for (int i = 0; i < 10; ++i) {
                struct timespec second {
                    1, 0
                };
                ::nanosleep(&second, nullptr);
            }
        }
        // Or the handler itself failed: end the process without a second report.
        resetAndRaise(sig);
        errno = savedErrno;
        return;
    }

    // Should anything below hang (a lock held by the thread that crashed), the
    // alarm ends the process rather than leaving it stuck.
    handledSignal.store(sig);
    // handledSignal is already set, so a timeout at any moment knows which signal to die of.
    // SA_ONSTACK lets the timeout handler run even when the crash was a stack overflow.
    struct sigaction alarmAction {};
    alarmAction.sa_handler = &onReportTimeout;
    alarmAction.sa_flags = SA_ONSTACK;
    sigemptyset(&alarmAction.sa_mask);
    ::sigaction(SIGALRM, &alarmAction, nullptr);
    ::alarm(kReportTimeLimitSeconds);

    // Two extra entries for this handler and the signal trampoline, so that kMaxFrames real frames
    // can remain after they are skipped.
    void* raw[kMaxFrames + 2];
    const int rawCount = ::backtrace(raw, kMaxFrames + 2);

    Crash& c = crash;
    c.sig = sig;
    c.code = info ? info->si_code : 0;
    c.pid = ::getpid();
    c.tid = tid;
    // Positive codes come from the kernel and carry an address. A SIGSEGV sent with kill() has
    // code 0 or below, and si_addr would then be meaningless.
    c.hasAddress = info && hasFaultAddress(sig) && c.code > 0;
    c.faultAddress = c.hasAddress ? std::uintptr_t(info->si_addr) : 0;
    // abort() signals its own process, so sender equals pid and no name is looked up. A sender pid
    // of 0, as seen across pid namespaces, is treated as this process too.
    c.sender = info && sentByProcess(c.code) ? info->si_pid : c.pid;
    if (c.sender <= 0) c.sender = c.pid;
    if (c.sender != c.pid) readSenderName(c);
    if (::prctl(PR_GET_NAME, c.threadName, 0, 0, 0) == 0) c.threadNameLength = ::strnlen(c.threadName, 16);
    ::clock_gettime(CLOCK_REALTIME, &c.when);

    // Start at the interrupted instruction: skip this handler and the signal
    // trampoline; when the unwinder did not come through the signal frame,
    // put the program counter first ourselves.
    const std::uintptr_t pc = programCounter(context);
    int first = -1;
    // With raw = {handler, trampoline, pc, caller}, first becomes 2 and the frames start at pc. If
    // pc is not found, it is stored as frame 0 and copying starts at index 2; if pc is unknown,
    // copying starts there without it.
    for (int i = 0; i < rawCount && pc; ++i)
        if (std::uintptr_t(raw[i]) == pc) {
            first = i;
            break;
        }
    c.frameCount = 0;
    if (first < 0 && pc) c.frames[c.frameCount++] = reinterpret_cast<void*>(pc);
    for (int i = first < 0 ? std::min(2, rawCount) : first; i < rawCount && c.frameCount < kMaxFrames; ++i)
        c.frames[c.frameCount++] = raw[i];

    // Loaded once, so an install running at the same time cannot mix the folder of one Prepared
    // with the pipe of another.
    const Prepared* p = prepared.load();
    const ImageTable* table = images.load();
    if (p && p->directoryFd >= 0) {
        // First a complete report without symbols, so a hang while looking up
        // symbols cannot cost the report itself.
        writeReportFile(c, *p, table, false);

        // Without a pipe the report that has addresses only is the final one.
        if (p->pipeWrite >= 0) {
            ::alarm(3);
            // Return addresses point after the call; look them up one byte
            // earlier so a call at the end of a function names that function.
            void* lookup[kSymbolisedFrames];
            // Deeper frames keep just their image and offset. Frame 0 is the interrupted
            // instruction itself and not a return address, so it is looked up unchanged.
            const int count = std::min(c.frameCount, kSymbolisedFrames);
            for (int i = 0; i < count; ++i)
                lookup[i] = i == 0 ? c.frames[i] : reinterpret_cast<void*>(std::uintptr_t(c.frames[i]) - 1);
            ::backtrace_symbols_fd(lookup, count, p->pipeWrite);
            // Has to follow the lookup directly: the lines wait in the pipe until this thread
            // reads them.
            readSymbols(c, *p, count);
            writeReportFile(c, *p, table, true);
        }
    }
    ::alarm(0);

    // The process dies of the original signal once this handler returns, so a parent process sees
    // the true cause and a core dump is still possible.
    resetAndRaise(sig);
    errno = savedErrno;
}

// ---- install-time work ------------------------------------------------------

std::string escaped(const QString& text) {
    // The library returns a quoted string; cutting the first and last character leaves the escaped
    // inside, so a"b comes back as a\"b.
    const std::string quoted = core::json::dumpCompact(core::Json(text.toStdString()));
    return quoted.substr(1, quoted.size() - 2);
}

QString buildId(const dl_phdr_info* info, const ElfW(Phdr) & header) {
    // Notes are read from the loaded image in memory, so the file need not be opened. Each is a
    // header, a name and a description, the last two padded to 4 bytes: a 20-byte id takes 12 + 4
    // + 20 = 36 bytes and becomes 40 hex digits. Without such a note the result is empty.
    const char* notes = reinterpret_cast<const char*>(info->dlpi_addr + header.p_vaddr);
    std::size_t offset = 0;
    while (offset + sizeof(ElfW(Nhdr)) <= header.p_memsz) {
        const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(notes + offset);
        const std::size_t nameSize = (note->n_namesz + 3) & ~std::size_t(3);
        const std::size_t descSize = (note->n_descsz + 3) & ~std::size_t(3);
        const char* name = notes + offset + sizeof(ElfW(Nhdr));
        const auto* desc = reinterpret_cast<const unsigned char*>(name + nameSize);
        // The name length of 4 includes the terminating zero.
        if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0)
            return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(desc), int(note->n_descsz)).toHex());
        offset += sizeof(ElfW(Nhdr)) + nameSize + descSize;
    }
    return {};
}

struct ImageCollector {
    ImageTable* table;
    core::Json used = core::Json::array();
    QString executablePath;
};

// Called by dl_iterate_phdr once for each loaded image. It appends one entry to bias and one to
// `used` on each call, which keeps their indices equal.
int collectImage(dl_phdr_info* info, std::size_t, void* data) {
    auto* collector = static_cast<ImageCollector*>(data);
    // Taken before bias grows, so it is the index this image is about to get.
    const int index = int(collector->table->bias.size());
    QString path = QString::fromLocal8Bit(info->dlpi_name ? info->dlpi_name : "");
    // The main program is listed first and with an empty name, so its path comes from
    // /proc/self/exe.
    if (path.isEmpty() && index == 0) path = collector->executablePath;
    // The size spans from the lowest segment start to the highest end, gaps included:
    // 0x1000-0x3000 and 0x5000-0x6000 give 0x5000. With no loadable segment high stays 0 and the
    // size is 0.
    std::uintptr_t low = UINTPTR_MAX, high = 0;
    QString id;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type == PT_LOAD) {
            const std::uintptr_t start = info->dlpi_addr + header.p_vaddr;
            collector->table->segments.push_back({start, start + header.p_memsz, index});
            low = std::min(low, start);
            high = std::max(high, std::uintptr_t(start + header.p_memsz));
        } else if (header.p_type == PT_NOTE && id.isEmpty()) {
            id = buildId(info, header);
        }
    }
    collector->table->bias.push_back(info->dlpi_addr);
    core::Json image = {{"name", QFileInfo(path).fileName().toStdString()},
                        {"path", path.toStdString()},
                        {"base", QStringLiteral("0x%1").arg(quintptr(info->dlpi_addr), 0, 16).toStdString()},
                        {"size", high > low ? std::uint64_t(high - low) : 0}};
    if (!id.isEmpty()) image["buildId"] = id.toStdString();
    collector->used.push_back(std::move(image));
    // Any other value would stop the iteration at this image.
    return 0;
}

QString executablePath() { return QFile::symLinkTarget(QStringLiteral("/proc/self/exe")); }

QString thisProcessName() {
    // The kernel cuts this name to 15 characters and ends it with a newline, which trimmed()
    // removes.
    QFile f(QStringLiteral("/proc/self/comm"));
    if (f.open(QIODevice::ReadOnly)) return QString::fromUtf8(f.readAll()).trimmed();
    return QStringLiteral("quillmere");
}

QString osVersion() {
    struct utsname name {};
    if (::uname(&name) != 0) return QStringLiteral("Linux");
    return QStringLiteral("%1 %2").arg(QString::fromLocal8Bit(name.sysname), QString::fromLocal8Bit(name.release));
}

// Keeps the newest `keep` reports and drops temporary leftovers.
void pruneReports(const QString& directory, int keep) {
    QDir dir(directory);
    QFileInfoList reports;
    // QDir::Time sorts newest first, so the entries from index `keep` on are the oldest: with keep
    // 3 and five reports, indices 3 and 4 are deleted. Files without the report prefix are left
    // alone.
    for (const QFileInfo& info : dir.entryInfoList(QDir::Files, QDir::Time)) {
        const QString name = info.fileName();
        if (!name.startsWith(QLatin1String(CrashSentinel::kReportPrefix))) continue;
        if (name.endsWith(QStringLiteral(".ips.tmp")))
            QFile::remove(info.filePath());
        else if (name.endsWith(QLatin1String(CrashSentinel::kReportSuffix)))
            reports << info;
    }
    for (qsizetype i = keep; i < reports.size(); ++i) QFile::remove(reports[i].filePath());
}

}  // namespace

QString CrashHandler::defaultReportsDirectory() {
    return core::paths::productDirectory() + QStringLiteral("/crash-reports");
}

bool CrashHandler::isInstalled() { return installed.load(); }

void CrashHandler::refreshImages() {
    // The table is filled completely before the store makes it visible to a handler. Libraries
    // loaded later are unknown until the next call, and their frames are then written with
    // absolute addresses.
    auto* table = new ImageTable;
    ImageCollector collector{table, core::Json::array(), executablePath()};
    ::dl_iterate_phdr(&collectImage, &collector);
    table->usedImagesJson = core::json::dumpCompact(collector.used);
    images.store(table);  // the previous table stays allocated on purpose
}

// Returns false when the folder cannot be prepared or opened; an earlier install then stays in
// force. A later successful call switches to the new folder and a fresh image table, while the
// signal actions are registered only once. A missing pipe is no failure, it only costs the symbol
// names.
bool CrashHandler::install(const QString& reportsDirectory) {
    if (!core::ensurePrivateDirectory(reportsDirectory)) return false;
    pruneReports(reportsDirectory, kKeptReports);
    // Holding the folder open lets the handler create and rename files by name alone, without
    // building a full path.
    const int directoryFd = ::open(QFile::encodeName(reportsDirectory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directoryFd < 0) return false;

    auto* p = new Prepared;
    p->procName = escaped(thisProcessName());
    p->procPath = escaped(executablePath());
    p->appVersion = escaped(QStringLiteral(QUILLMERE_VERSION));
    p->osVersion = escaped(osVersion());
    p->directoryFd = directoryFd;
    int fds[2];
    // Non-blocking at both ends: the crashing thread writes first and reads afterwards, so a
    // blocking write to a full pipe, or a blocking read from an empty one, would hang it.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        p->pipeRead = fds[0];
        p->pipeWrite = fds[1];
    }

    // backtrace loads the unwinder on its first call, which may allocate: do
    // that now, and look one symbol up, rather than inside the handler.
    void* frame[4];
    const int n = ::backtrace(frame, 4);
    if (p->pipeWrite >= 0 && n > 0) {
        ::backtrace_symbols_fd(frame, 1, p->pipeWrite);
        // Removes the trial line. Left in the pipe, it would be read as the symbol of frame 0 in a
        // real crash and shift all the others by one.
        char drain[4096];
        while (::read(p->pipeRead, drain, sizeof drain) > 0) {}
    }
    refreshImages();

    // A previous install's folder and pipe stay open: a handler may be using them.
    prepared.store(p);

    // Comes after prepared and images are published, so the handler finds both from the first
    // signal on.
    if (!installed.exchange(true)) {
        stack_t current{};
        // An alternate stack that is already set up, by a runtime for instance, is kept.
        if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
            stack_t stack{};
            stack.ss_sp = alternateStack;
            stack.ss_size = sizeof alternateStack;
            ::sigaltstack(&stack, nullptr);  // lets a stack overflow on this thread still be reported
        }
        struct sigaction action {};
        action.sa_sigaction = &onFatalSignal;
        // SA_SIGINFO supplies the code, sender and context that the report is built from.
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        // Nothing else is blocked while the handler runs: SIGALRM has to get through for the time
        // limit, and a SIGBUS during the report of a SIGSEGV has to reach the handlingThread
        // check.
        sigemptyset(&action.sa_mask);
        for (int sig : kFatalSignals) ::sigaction(sig, &action, nullptr);
    }
    return true;
}

}  // namespace diagnostics
