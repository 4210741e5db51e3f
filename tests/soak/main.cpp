// qzsoak: randomized fault episodes against the simulated unit.
//
//   qzsoak [episodes] [--seed N] [--replay SEED] [--keep] [--verbose]
//                [--only connect|polling|move|upload|download|firmware|save] [--inject hang|crash|damage]
//
// --replay runs the one episode of a seed that a run printed: the same
// operation, fault, moment and length, counted in the operation's steps, so
// the fault lands on the same request every time; --keep keeps the folders
// of notable episodes; --verbose prints every episode; --only keeps the
// episodes of one operation (their seeds replay as they are); --inject makes
// every child hang, crash or half-write cfg.ini, to check that this program
// reports each.
//
// Each episode runs in a child process of its own (this program again), so
// that a crash is an exit by signal and a hang is a phase that outlives its
// bound: the watchdog here kills the child then. Bounds come from the link's
// documented transaction bound times the transactions the phase may make.
// Afterwards the episode's files are checked: cfg.ini must be byte for byte
// what it was or what a complete write made of it, the saved configuration
// what it was or a whole document, history.ini its old entries with or
// without the whole new one, an archive absent or one that opens to a whole
// document. A save episode kills its child with SIGKILL in the middle of a
// save; the files are checked as above, and then the panel is started again
// on them (a second child) and must connect.
//
// Prints a table per operation; exits 1 when any episode hung, crashed, left
// a damaged file, reported success while the file or the unit disagrees
// ("wrong"), did not come back to a polling connection, or could not be set
// up; 2 on a usage error.

#include "Plan.h"

#include "IniFile.h"
#include "Mycrypt.h"

#include <QCoreApplication>
#include <QString>

#include <pugixml.hpp>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace qzsoak;
using Clock = std::chrono::steady_clock;

namespace {

std::string readFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const fs::path& p, const std::string& text)
{
    std::ofstream out(p, std::ios::binary);
    out << text;
}

fs::path selfPath()
{
    return fs::read_symlink("/proc/self/exe");
}

// This program as it was started, held open: a rebuild during a run replaces
// the file, and the children must still be this program.
int selfFile()
{
    // Above the descriptors a child sets up (3 is its report pipe).
    static const int fd = [] {
        const int first = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
        if (first < 0)
            return -1;
        const int high = ::fcntl(first, F_DUPFD_CLOEXEC, 10);
        ::close(first);
        return high;
    }();
    return fd;
}

// What the child said and how it ended.
struct Outcome {
    bool hang = false;
    std::string hangPhase;
    long boundMs = 0;
    bool crash = false;
    int signal = 0;
    int exitCode = 0;
    bool setupFailed = false;
    bool result = false;
    bool opOk = false, hit = false, back = false, wrong = false;
    long opMs = 0;
    std::string note;
    bool damaged = false;
    std::string damage;
};

std::map<std::string, std::string> fields(const std::string& line)
{
    std::map<std::string, std::string> f;
    std::istringstream in(line);
    std::string word;
    in >> word; // "result"
    while (in >> word) {
        const auto eq = word.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = word.substr(0, eq);
        if (key == "note") {
            std::string rest;
            std::getline(in, rest);
            f[key] = word.substr(eq + 1) + rest;
            break;
        }
        f[key] = word.substr(eq + 1);
    }
    return f;
}

// The cfg.ini states an episode may leave: untouched, the port written, the
// saved configuration recorded, or both. Made with the panel's own writer.
std::vector<std::string> settingsStates(const fs::path& folder, const std::string& before, const std::string& saved)
{
    std::vector<std::string> states{before};
    const fs::path scratch = folder / "scratch.ini";
    const auto state = [&](bool port, bool recorded) {
        writeFile(scratch, before);
        qz::IniFile ini(QString::fromStdString(scratch.string()));
        if (port)
            ini.writeString(QStringLiteral("SETUP"), QStringLiteral("comPort"), QStringLiteral("COM3"));
        if (recorded)
            ini.writeString(QStringLiteral("SETUP"), QStringLiteral("configurazione"), QString::fromStdString(saved));
        return readFile(scratch);
    };
    states.push_back(state(true, false));
    states.push_back(state(false, true));
    states.push_back(state(true, true));
    // The other order of the two writes.
    writeFile(scratch, before);
    {
        qz::IniFile ini(QString::fromStdString(scratch.string()));
        ini.writeString(QStringLiteral("SETUP"), QStringLiteral("configurazione"), QString::fromStdString(saved));
        ini.writeString(QStringLiteral("SETUP"), QStringLiteral("comPort"), QStringLiteral("COM3"));
    }
    states.push_back(readFile(scratch));
    fs::remove(scratch);
    return states;
}

// A whole configuration document: it parses and has every property of the
// one it replaced, each with both value sets.
bool wholeDocument(const std::string& text, const std::string& before, std::string& why)
{
    pugi::xml_document a, b;
    if (!a.load_buffer(text.data(), text.size())) {
        why = "does not parse";
        return false;
    }
    b.load_buffer(before.data(), before.size());
    const auto props = [](const pugi::xml_document& d) { return d.select_nodes("//property"); };
    const auto pa = props(a), pb = props(b);
    if (pa.size() != pb.size()) {
        why = std::to_string(pa.size()) + " properties instead of " + std::to_string(pb.size());
        return false;
    }
    for (const auto& p : pa) {
        if (!p.node().child("configData") || !p.node().child("deviceData")) {
            why = std::string("property ") + p.node().attribute("mname").value() + " lost its values";
            return false;
        }
    }
    return true;
}

const char* const HistoryBefore = "[{6F1C0D55-8E0B-4C43-9D7E-0F6B8A1E2C31}]\r\ndt=2025-12-01T20:00:00\r\n"
                                  "foc=100.5\r\nrot=10.25\r\ncomment=before\r\n";

// history.ini as it was, or with the one new entry whole beside the old one.
bool wholeHistory(const fs::path& file, std::string& why)
{
    using Entry = std::map<std::string, std::string>;
    const auto entries = [](const fs::path& f) {
        std::map<std::string, Entry> all;
        const qz::IniFile ini(QString::fromStdString(f.string()));
        for (const QString& section : ini.sections()) {
            Entry& e = all[section.toStdString()];
            for (const char* key : {"dt", "foc", "rot", "comment"}) {
                const QString k = QString::fromLatin1(key);
                e[key] = ini.valueExists(section, k) ? ini.readString(section, k, QString()).toStdString() : "(none)";
            }
        }
        return all;
    };
    const fs::path scratch = file.parent_path() / "history-before.scratch";
    writeFile(scratch, HistoryBefore);
    auto before = entries(scratch);
    fs::remove(scratch);
    auto now = entries(file);
    for (const auto& [section, e] : before) {
        if (now[section] != e) {
            why = "history.ini lost or changed its entry " + section;
            return false;
        }
        now.erase(section);
    }
    const Entry added{{"dt", "2026-01-02T03:04:05"}, {"foc", "12.5"}, {"rot", "33.25"}, {"comment", "soak"}};
    if (now.size() > 1 || (now.size() == 1 && now.begin()->second != added)) {
        why = "history.ini has a new entry that is not whole";
        return false;
    }
    return true;
}

// A configuration archive that is absent (as before) or opens to a whole document.
bool wholeArchive(const fs::path& file, const std::string& document, std::string& why)
{
    if (!fs::exists(file))
        return true;
    using namespace qz::firmware;
    const QString member = Extract(QString::fromStdString(file.string()), ArchiveKind::Configuration);
    if (member.isEmpty()) {
        why = "the archive does not open";
        return false;
    }
    const std::string text = readFile(member.toStdString());
    DeleteIfExists(member);
    if (!wholeDocument(text, document, why)) {
        why = "the archive's document " + why;
        return false;
    }
    return true;
}

Outcome runChild(const Plan& plan, const fs::path& folder, bool afterKill = false)
{
    Outcome o;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        o.setupFailed = true;
        o.note = "pipe";
        return o;
    }
    const std::string self = selfPath().string();
    const std::string seed = std::to_string(plan.seed);
    const std::string log = (folder / "child.log").string();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 3); // dup2 clears close-on-exec on the copy
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out >= 0) {
            ::dup2(out, 1);
            ::dup2(out, 2);
        }
        ::setenv("QZ_CONFIG_DIR", (folder / "config").c_str(), 1);
        ::setenv("QZ_PORTS_DIR", (folder / "ports").c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("QZ_PROGRAM_DIR", selfPath().parent_path().c_str(), 1);
        ::setenv("TMPDIR", (folder / "tmp").c_str(), 1); // the archiver's private folders go with the episode
        if (afterKill)
            ::setenv("QZSOAK_AFTER_KILL", "1", 1);
        const std::string dir = folder.string();
        char* const args[] = {const_cast<char*>(self.c_str()), const_cast<char*>("--child"),
                              const_cast<char*>(seed.c_str()), const_cast<char*>(dir.c_str()), nullptr};
        ::fexecve(selfFile(), args, environ);
        const char failed[] = "setup-failed the program could not be started again\n";
        [[maybe_unused]] auto r = ::write(3, failed, sizeof failed - 1);
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string phase = "start";
    auto deadline = Clock::now() + std::chrono::seconds(60);
    std::string buffer;
    bool open = true;
    while (open) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            o.hang = true;
            o.hangPhase = phase;
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            continue;
        char chunk[512];
        const ssize_t got = ::read(fds[0], chunk, sizeof chunk);
        if (got <= 0) {
            open = false;
            break;
        }
        buffer.append(chunk, static_cast<std::size_t>(got));
        std::size_t nl;
        while ((nl = buffer.find('\n')) != std::string::npos) {
            const std::string line = buffer.substr(0, nl);
            buffer.erase(0, nl + 1);
            if (line.rfind("phase ", 0) == 0) {
                std::istringstream in(line.substr(6));
                long bound = 0;
                in >> phase >> bound;
                o.boundMs = bound;
                // A second of slack for the process itself.
                deadline = Clock::now() + std::chrono::milliseconds(bound + 1000);
            } else if (line.rfind("setup-failed", 0) == 0) {
                o.setupFailed = true;
                o.note = line;
            } else if (line.rfind("result ", 0) == 0) {
                auto f = fields(line);
                o.result = true;
                o.opOk = f["op"] == "1";
                o.hit = f["hit"] == "1";
                o.back = f["back"] == "1";
                o.wrong = f["wrong"] == "1";
                o.opMs = std::atol(f["ms"].c_str());
                o.note = f["note"];
            }
        }
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!o.hang && WIFSIGNALED(status)) {
        o.crash = true;
        o.signal = WTERMSIG(status);
    } else if (!o.hang && !o.setupFailed && (!o.result || !WIFEXITED(status) || WEXITSTATUS(status) != 0)) {
        // Ended without its result, or failed after it: a crash that exits
        // (a sanitizer's report, a leak report at the end, an abort handler).
        o.crash = true;
        o.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return o;
}

struct Row {
    int episodes = 0, hit = 0, hangs = 0, crashes = 0, damaged = 0, wrong = 0, back = 0, failed = 0, setup = 0;
    long slowestMs = 0;
};

int usage()
{
    std::fprintf(stderr,
                 "usage: qzsoak [episodes] [--seed N] [--replay SEED] [--keep] [--verbose] [--only OPERATION]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0) {
        const Plan plan = planFor(std::strtoull(argv[2], nullptr, 10));
        return runEpisode(plan, argv[3], 3);
    }

    int episodes = 200;
    std::uint64_t runSeed = 1;
    bool replay = false, keep = false, verbose = false;
    int only = -1; // every operation
    std::uint64_t replaySeed = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--seed" && i + 1 < argc)
            runSeed = std::strtoull(argv[++i], nullptr, 0);
        else if (a == "--replay" && i + 1 < argc) {
            replay = true;
            replaySeed = std::strtoull(argv[++i], nullptr, 0);
        } else if (a == "--keep")
            keep = true;
        else if (a == "--verbose")
            verbose = true;
        else if (a == "--inject" && i + 1 < argc)
            ::setenv("QZSOAK_INJECT", argv[++i], 1); // hang, crash or damage: the watchdog's own check
        else if (a == "--only" && i + 1 < argc) {
            const std::string op = argv[++i];
            for (int k = 0; k < kOperations; ++k) {
                if (op == name(static_cast<Operation>(k)))
                    only = k;
            }
            if (only < 0)
                return usage();
        }
        else if (!a.empty() && a.find_first_not_of("0123456789") == std::string::npos)
            episodes = std::atoi(a.c_str());
        else
            return usage();
    }
    if (replay)
        episodes = 1;
    if (episodes <= 0)
        return usage();

    if (selfFile() < 0) {
        std::fprintf(stderr, "qzsoak: cannot open its own program file\n");
        return 2;
    }
    const fs::path program = selfPath().parent_path();
    const std::string defaultConfig = readFile(program / "config/default/config.xml");
    if (defaultConfig.empty()) {
        std::fprintf(stderr, "qzsoak: no config/default/config.xml beside the program\n");
        return 2;
    }
    const std::string settingsBefore =
        "; operator settings\r\n[SETUP]\r\ncomPort=COM1\r\ncurrentLanguage=english\r\nuse_inches=0\r\n\r\n[OTHER]\r\nkept=yes\r\n";

    if (!replay)
        std::printf("qzsoak: %d episodes, seed %llu\n", episodes, static_cast<unsigned long long>(runSeed));
    std::array<Row, kOperations> rows{};
    int problems = 0;
    const auto runStart = Clock::now();
    for (int i = 0, done = 0; done < episodes; ++i) {
        const Plan plan = planFor(replay ? replaySeed : episodeSeed(runSeed, i));
        if (!replay && only >= 0 && static_cast<int>(plan.op) != only)
            continue;
        ++done;
        char pattern[] = "/tmp/qzsoak-XXXXXX";
        if (!::mkdtemp(pattern)) {
            std::fprintf(stderr, "qzsoak: no temporary folder\n");
            return 2;
        }
        const fs::path folder = pattern;
        fs::create_directories(folder / "config");
        fs::create_directories(folder / "ports");
        fs::create_directories(folder / "tmp");
        const fs::path cfg = folder / "config" / "cfg.ini";
        const fs::path saved = folder / "saved.xml";
        const fs::path history = folder / "config" / "history.ini";
        const fs::path archive = folder / "saved.xmlc";
        writeFile(cfg, settingsBefore);
        writeFile(saved, defaultConfig);
        writeFile(history, HistoryBefore);
        const auto settingsAfter = settingsStates(folder, settingsBefore, saved.string());

        Outcome o = runChild(plan, folder);
        if (plan.op == Operation::Save && o.crash && o.signal == SIGKILL) {
            // Killed in the save as planned: the panel starts again on what it left.
            Outcome again = runChild(plan, folder, true);
            again.hit = true;
            again.opOk = false;
            again.note = "killed in the save" + (again.note.empty() ? "" : "; " + again.note);
            o = again;
        }

        const std::string cfgNow = readFile(cfg);
        bool cfgOk = false;
        for (const auto& s : settingsAfter)
            cfgOk = cfgOk || s == cfgNow;
        if (!cfgOk) {
            o.damaged = true;
            o.damage = "cfg.ini is neither the old nor a complete new file";
        }
        const std::string savedNow = readFile(saved);
        std::string why;
        const bool savesDocument =
            plan.op == Operation::Upload || (plan.op == Operation::Save && plan.file == SavedFile::Configuration);
        if (savedNow != defaultConfig && (!savesDocument || !wholeDocument(savedNow, defaultConfig, why))) {
            o.damaged = true;
            o.damage += (o.damage.empty() ? "" : "; ") + std::string("saved.xml ") +
                        (savesDocument ? why : "changed by an operation that does not save it");
        }
        if (!wholeHistory(history, why)) {
            o.damaged = true;
            o.damage += (o.damage.empty() ? "" : "; ") + why;
        }
        if (!wholeArchive(archive, defaultConfig, why)) {
            o.damaged = true;
            o.damage += (o.damage.empty() ? "" : "; ") + std::string("saved.xmlc: ") + why;
        }
        for (const auto& e : fs::directory_iterator(folder / "config")) {
            const std::string n = e.path().filename().string();
            // A save killed between its complete temporary file and the
            // rename leaves that file beside the target: litter, not damage.
            // (QSaveFile's "cfg.ini.XXXXXX", the settings writer's ".cfg.ini.tmpPID.N").
            bool saveLeftover = false;
            for (const char* prefix : {"cfg.ini.", "history.ini.", ".cfg.ini.tmp", ".history.ini.tmp"})
                saveLeftover = saveLeftover || (plan.op == Operation::Save && n.rfind(prefix, 0) == 0);
            if (n != "cfg.ini" && n != "history.ini" && !saveLeftover) {
                o.damaged = true;
                o.damage += "; a file was left behind: config/" + n;
            }
        }

        Row& r = rows[static_cast<int>(plan.op)];
        ++r.episodes;
        r.hit += o.hit;
        r.hangs += o.hang;
        r.crashes += o.crash;
        r.damaged += o.damaged;
        r.wrong += o.wrong;
        r.back += o.back;
        r.failed += o.result && !o.opOk;
        r.setup += o.setupFailed;
        r.slowestMs = std::max(r.slowestMs, o.opMs);

        // A wrong result and a session that does not come back fail the run like a hang.
        const bool problem = o.hang || o.crash || o.damaged || o.wrong || (o.result && !o.back);
        const bool notable = problem || o.setupFailed;
        if (replay || verbose || notable) {
            std::printf("episode %d seed %llu: %s\n", i, static_cast<unsigned long long>(plan.seed),
                        plan.describe().c_str());
            if (o.hang)
                std::printf("  HANG in the %s phase (bound %ld ms); the child was killed\n", o.hangPhase.c_str(),
                            o.boundMs);
            if (o.crash)
                std::printf("  CRASH%s\n", o.signal ? (" by signal " + std::to_string(o.signal)).c_str()
                                                      : (": exit status " + std::to_string(o.exitCode)).c_str());
            if (o.damaged)
                std::printf("  DAMAGED FILE: %s\n", o.damage.c_str());
            if (o.setupFailed)
                std::printf("  set-up failed: %s\n", o.note.c_str());
            if (o.result)
                std::printf("  operation %s in %ld ms, fault %s, %s%s%s%s\n", o.opOk ? "succeeded" : "failed", o.opMs,
                            o.hit ? "hit" : "missed", o.back ? "back to connected" : "NOT back to connected",
                            o.wrong ? ", WRONG VALUES" : "", o.note.empty() ? "" : ": ", o.note.c_str());
            std::fflush(stdout);
        }
        const bool injected = !qEnvironmentVariableIsEmpty("QZSOAK_INJECT");
        problems += problem;
        if ((problem && !injected) || (keep && notable)) {
            std::printf("  kept %s (child.log)\n", folder.c_str());
        } else {
            fs::remove_all(folder);
        }
    }

    const double seconds = std::chrono::duration<double>(Clock::now() - runStart).count();
    std::printf("\n%-10s %8s %6s %6s %7s %8s %6s %6s %7s %8s\n", "operation", "episodes", "hit", "hangs", "crashes",
                "damaged", "wrong", "back", "failed", "slowest");
    Row total;
    for (int i = 0; i < kOperations; ++i) {
        const Row& r = rows[i];
        std::printf("%-10s %8d %6d %6d %7d %8d %6d %6d %7d %7.2fs\n", name(static_cast<Operation>(i)), r.episodes,
                    r.hit, r.hangs, r.crashes, r.damaged, r.wrong, r.back, r.failed, r.slowestMs / 1000.0);
        total.episodes += r.episodes;
        total.hit += r.hit;
        total.hangs += r.hangs;
        total.crashes += r.crashes;
        total.damaged += r.damaged;
        total.wrong += r.wrong;
        total.back += r.back;
        total.failed += r.failed;
        total.setup += r.setup;
        total.slowestMs = std::max(total.slowestMs, r.slowestMs);
    }
    std::printf("%-10s %8d %6d %6d %7d %8d %6d %6d %7d %7.2fs\n", "all", total.episodes, total.hit, total.hangs,
                total.crashes, total.damaged, total.wrong, total.back, total.failed, total.slowestMs / 1000.0);
    std::printf("\nhit: the fault landed while the operation ran (save: the process was killed in it);\n"
                "damaged: a file (cfg.ini, history.ini, the configuration, the archive) neither as before\n"
                "nor complete; wrong: the operation reported success but the file or the unit disagrees, or\n"
                "a failed download left half of the set stored; back: the session polled cleanly after the\n"
                "fault ended (save: the panel started again on the files and connected); failed: the\n"
                "operation reported an error (expected under most faults). %d set-up failures; %.0f s.\n",
                total.setup, seconds);
    return problems > 0 || total.setup > 0 ? 1 : 0;
}
