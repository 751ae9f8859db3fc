// orvalen-devserver: the management server for development and the demo.
//
//   orvalen-devserver [--port N] [--listen ADDR] [--data FILE] [--fault METHOD:SPEC]...
//                     [--end-session USER:SECONDS] [--quiet]
//                     [--update-dir DIR [--http-port N] [--http-fault SPEC]
//                      [--announce-update VERSION]]
//
// While it runs, lines on standard input control it: "fault METHOD SPEC", "clear",
// "end USER" (end the user's sessions as if signed in elsewhere), "balance USER TIME_MS TRAFFIC"
// (what the account has left from now on), "http-fault SPEC", "http-clear" and "quit".

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <thrift/TOutput.h>

#include "devserver/dev_server.h"
#include "devserver/update_http.h"

namespace {

using orvalen::devserver::DevServer;
using orvalen::devserver::UpdateHttpServer;

// The library's own diagnostics (a connection that died, ...) join the server's lines.
void ThriftOutput(const char* message) {
    std::printf("thrift: %s\n", message);
    // Standard output is fully buffered when it goes to a pipe or a file, so without the flush a
    // program reading the server's lines would get this one late.
    std::fflush(stdout);
}

// The two conversions in the text take their arguments in order, %d the default port and %s the
// demo data path, so a new conversion must keep its place in the argument list.
void PrintUsage() {
    std::printf(
        "usage: orvalen-devserver [--port N] [--listen ADDR] [--data FILE]\n"
        "                         [--fault METHOD:SPEC]... [--end-session USER:SECONDS] "
        "[--quiet]\n"
        "  --port N        TCP port (default %d; 0 picks a free one)\n"
        "  --listen ADDR   address to listen on (default 127.0.0.1)\n"
        "  --data FILE     JSON data file (default %s)\n"
        "  --fault M:SPEC  answer method M with a fault; SPEC is a comma list of code=N,\n"
        "                  delay=MS, close, count=N (e.g. GetUserInfo:code=5,count=1)\n"
        "  --end-session U:S  end user U's sessions S seconds after start, as if U signed in\n"
        "                  elsewhere (their next call answers 111)\n"
        "  --quiet         no line per call\n"
        "  --update-dir DIR  serve the update files in DIR over HTTP at /updates/NAME\n"
        "  --http-port N   port of the HTTP side (default 0: a free one)\n"
        "  --http-fault SPEC  fault of the HTTP side: comma list of stall-after=N, cut-after=N,\n"
        "                  ignore-range, error=STATUS, redirect, redirect-to=URL, rate=N,\n"
        "                  no-length, no-validator, count=N\n"
        "  --announce-update V  report V as the newest client version, downloaded from\n"
        "                  the HTTP side as Orvalen_V (needs --update-dir)\n"
        "standard input: fault METHOD SPEC | clear | end USER | balance USER MS TRAFFIC |\n"
        "                http-fault SPEC | http-clear | quit\n",
        orvalen::devserver::kDefaultPort, ORVALEN_DEVSERVER_DEMO_DATA);
}

// Accepts a whole decimal number from 0 to 65535 and leaves port untouched on failure. main also
// reads the seconds of --end-session with it, so a change of the range changes that option too.
bool ParsePort(const std::string& text, int& port) {
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // strtol stops at the first character it cannot use: "80x" leaves end on the x and is refused.
    // Empty text needs its own test, because end then points at the terminator as it does after a
    // good number. A number too long for a long comes back clamped and fails the range test.
    if (text.empty() || *end != '\0' || value < 0 || value > 65535) {
        return false;
    }
    port = static_cast<int>(value);
    return true;
}

// Reads control lines until "quit" or the end of input (then the server keeps running until a
// signal ends it).
void ControlLoop(DevServer& server, UpdateHttpServer* http) {
    std::string line;
    // This loop runs on a detached thread while main waits for a signal. http is null when no
    // update folder was given; the two HTTP commands then fall through to the list of commands at
    // the end of the chain.
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command == "quit") {
            // Quitting takes the same path as a SIGTERM from outside: main's sigwait receives the
            // signal and stops the servers, so nothing is stopped from this thread.
            kill(getpid(), SIGTERM);
            return;
        }
        if (command == "clear") {
            server.ClearFaults();
            std::printf("faults cleared\n");
        } else if (command == "end") {
            std::string user;
            words >> user;
            std::printf("ended %d session(s) of %s\n", server.EndSessionsOf(user), user.c_str());
        } else if (command == "balance") {
            std::string user;
            orvalen::devserver::Balance balance;
            // SetBalance runs only after all three words were read. "balance anna 60000 2.5" sets
            // leftTimeMs to 60000 and remainTraffic to 2.5; "balance anna soon 2.5" fails at
            // "soon" and changes nothing.
            if (words >> user >> balance.leftTimeMs >> balance.remainTraffic &&
                server.State().SetBalance(user, balance)) {
                std::printf("balance of %s set\n", user.c_str());
            } else {
                std::printf("balance USER TIME_MS TRAFFIC: no such account or bad numbers\n");
            }
        } else if (command == "http-fault" && http != nullptr) {
            std::string spec;
            words >> spec;
            std::string error;
            const auto fault = orvalen::devserver::ParseHttpFault(spec, error);
            if (fault) {
                http->SetFault(*fault);
                std::printf("HTTP fault set\n");
            } else {
                std::printf("%s\n", error.c_str());
            }
        } else if (command == "http-clear" && http != nullptr) {
            http->ClearFault();
            std::printf("HTTP fault cleared\n");
        } else if (command == "fault") {
            std::string method;
            std::string spec;
            words >> method >> spec;
            std::string error;
            // The two words are joined into the METHOD:SPEC form of the --fault option so that one
            // parser serves both: "GetUserInfo code=5,count=1" becomes
            // "GetUserInfo:code=5,count=1". The spec is read as a single word and so cannot
            // contain spaces.
            const auto named = orvalen::devserver::ParseNamedFault(method + ":" + spec, error);
            if (named) {
                server.SetFault(named->method, named->fault);
                std::printf("fault set for %s\n", named->method.c_str());
            } else {
                std::printf("%s\n", error.c_str());
            }
        } else if (!command.empty()) {
            std::printf(
                "commands: fault METHOD SPEC | clear | end USER | balance USER MS TRAFFIC | "
                "http-fault SPEC | http-clear | quit\n");
        }
        // A script that drives the server through pipes waits for the answer to its command, so
        // each round ends with a flush.
        std::fflush(stdout);
    }
}

}  // namespace

int main(int argc, char** argv) {
    apache::thrift::GlobalOutput.setOutputFunction(ThriftOutput);
    DevServer::Options options;
    std::string dataPath = ORVALEN_DEVSERVER_DEMO_DATA;
    std::vector<orvalen::devserver::NamedFault> faults;
    std::string endUser;
    // -1 means that no session end was asked for; 0 is a valid delay and ends the sessions right
    // after the start.
    int endAfterSeconds = -1;
    UpdateHttpServer::Options httpOptions;
    std::optional<orvalen::devserver::HttpFault> httpFault;
    int announcedVersion = 0;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that needs a value but stands last matches none of the branches below and ends
        // in the final else, which is why that message says "unknown or incomplete".
        const bool hasValue = i + 1 < argc;
        std::string error;
        if (arg == "--help" || arg == "-h") {
            PrintUsage();
            return 0;
        } else if (arg == "--quiet") {
            options.log = false;
        } else if (arg == "--port" && hasValue) {
            if (!ParsePort(argv[++i], options.port)) {
                std::fprintf(stderr, "orvalen-devserver: bad port \"%s\"\n", argv[i]);
                return 2;
            }
        } else if (arg == "--listen" && hasValue) {
            options.listenAddress = argv[++i];
        } else if (arg == "--data" && hasValue) {
            dataPath = argv[++i];
        } else if (arg == "--fault" && hasValue) {
            const auto named = orvalen::devserver::ParseNamedFault(argv[++i], error);
            if (!named) {
                std::fprintf(stderr, "orvalen-devserver: --fault: %s\n", error.c_str());
                return 2;
            }
            // The option may be repeated and the faults add up, unlike --http-fault, where the
            // last one given replaces the earlier ones.
            faults.push_back(*named);
        } else if (arg == "--update-dir" && hasValue) {
            httpOptions.folder = argv[++i];
        } else if (arg == "--http-port" && hasValue) {
            if (!ParsePort(argv[++i], httpOptions.port)) {
                std::fprintf(stderr, "orvalen-devserver: bad port \"%s\"\n", argv[i]);
                return 2;
            }
        } else if (arg == "--http-fault" && hasValue) {
            httpFault = orvalen::devserver::ParseHttpFault(argv[++i], error);
            if (!httpFault) {
                std::fprintf(stderr, "orvalen-devserver: --http-fault: %s\n", error.c_str());
                return 2;
            }
        } else if (arg == "--announce-update" && hasValue) {
            char* end = nullptr;
            const long version = std::strtol(argv[++i], &end, 10);
            // The upper bound is the largest 32-bit int, so the cast below keeps the value. Zero
            // is refused because announcedVersion uses it for "nothing announced".
            if (*argv[i] == '\0' || *end != '\0' || version <= 0 || version > 2147483647L) {
                std::fprintf(stderr, "orvalen-devserver: bad version \"%s\"\n", argv[i]);
                return 2;
            }
            announcedVersion = static_cast<int>(version);
        } else if (arg == "--end-session" && hasValue) {
            const std::string value = argv[++i];
            // The last colon separates the seconds, so a user name may contain colons itself:
            // "team:anna:30" means the user "team:anna" after 30 seconds. A colon in first place
            // would leave the user empty and is refused.
            const size_t colon = value.rfind(':');
            int seconds = -1;
            if (colon == std::string::npos || colon == 0 ||
                !ParsePort(value.substr(colon + 1), seconds)) {
                std::fprintf(stderr, "orvalen-devserver: --end-session expects USER:SECONDS\n");
                return 2;
            }
            endUser = value.substr(0, colon);
            endAfterSeconds = seconds;
        } else {
            std::fprintf(stderr, "orvalen-devserver: unknown or incomplete option \"%s\"\n",
                         arg.c_str());
            PrintUsage();
            return 2;
        }
    }

    std::string error;
    std::optional<orvalen::devserver::ServiceData> data =
        orvalen::devserver::LoadServiceData(dataPath, error);
    if (!data) {
        std::fprintf(stderr, "orvalen-devserver: bad data file: %s\n", error.c_str());
        return 1;
    }
    // The faults of the command line go behind those of the data file, and ServiceState's
    // constructor sets faults in list order.
    data->faults.insert(data->faults.end(), faults.begin(), faults.end());
    // Checked after the loop, since --update-dir may follow --announce-update on the command line.
    // Wrong usage exits with 2; a data file or a server that fails exits with 1.
    if (announcedVersion != 0 && httpOptions.folder.empty()) {
        std::fprintf(stderr, "orvalen-devserver: --announce-update needs --update-dir\n");
        return 2;
    }

    // The signals that end the server are taken by the main thread only.
    sigset_t endSignals;
    sigemptyset(&endSignals);
    sigaddset(&endSignals, SIGINT);
    sigaddset(&endSignals, SIGTERM);
    // A new thread inherits the signal mask of its creator, so this must come before the servers
    // and the control threads start. Otherwise a SIGINT or SIGTERM could be delivered to one of
    // them and kill the process without an orderly stop. One that arrives during startup stays
    // pending until sigwait below.
    pthread_sigmask(SIG_BLOCK, &endSignals, nullptr);
    // Writing to a connection the client has closed raises SIGPIPE, which by default ends the
    // process; when it is ignored, the write fails with an error instead.
    signal(SIGPIPE, SIG_IGN);

    // The HTTP side first, so that an announced update can name its address.
    httpOptions.listenAddress = options.listenAddress;
    // Copied only now, after all options were read, so --listen and --quiet apply to the HTTP side
    // wherever they stand on the command line.
    httpOptions.log = options.log;
    std::unique_ptr<UpdateHttpServer> http;
    if (!httpOptions.folder.empty()) {
        http = std::make_unique<UpdateHttpServer>(httpOptions);
        if (!http->Start(error)) {
            std::fprintf(stderr, "orvalen-devserver: %s\n", error.c_str());
            return 1;
        }
        if (httpFault) {
            http->SetFault(*httpFault);
        }
        // The address is asked for after Start, because with port 0 the real port is not known
        // earlier. Version 12 is announced with the address of "Orvalen_12", so the update folder
        // needs a file of that name.
        if (announcedVersion != 0) {
            data->newestVersion = announcedVersion;
            data->downloadUrl = http->UrlOf("Orvalen_" + std::to_string(announcedVersion));
        }
        std::printf("orvalen-devserver serving updates from %s at %s\n", httpOptions.folder.c_str(),
                    http->UrlOf("").c_str());
    }

    // The data is moved into the server here, so every change to it, such as the announced version
    // above, has to be made before this line.
    DevServer server(std::move(*data), options);
    if (!server.Start(error)) {
        std::fprintf(stderr, "orvalen-devserver: %s\n", error.c_str());
        return 1;
    }
    // The port is asked of the server, not taken from the options, because --port 0 lets the
    // system choose one. The flush below also pushes out the line about the updates.
    std::printf("orvalen-devserver listening on %s:%d\n", options.listenAddress.c_str(),
                server.Port());
    std::fflush(stdout);

    // Detached threads start only once both servers run, so the early returns above never destroy
    // an object that such a thread still uses. The thread borrows the server and the HTTP side,
    // which both live until the process exits.
    std::thread(ControlLoop, std::ref(server), http.get()).detach();
    if (endAfterSeconds >= 0) {
        // The server is captured by reference, but the name and the delay by value.
        std::thread([&server, endUser, endAfterSeconds] {
            std::this_thread::sleep_for(std::chrono::seconds(endAfterSeconds));
            std::printf("ended %d session(s) of %s\n", server.EndSessionsOf(endUser),
                        endUser.c_str());
            std::fflush(stdout);
        }).detach();
    }

    int received = 0;
    // Main sleeps here for the whole life of the server. sigwait takes the blocked signal off the
    // pending set, so no handler runs and the steps below are ordinary code, free to use printf
    // and locks.
    sigwait(&endSignals, &received);
    std::printf("orvalen-devserver stopping\n");
    // _Exit at the end does not promise to flush the standard streams, so the line is pushed out
    // here.
    std::fflush(stdout);
    server.Stop();
    if (http) {
        http->Stop();
    }
    // The control threads may still wait for input; leaving main ends them.
    std::_Exit(0);
}
