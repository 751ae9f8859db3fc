// Writes every fuzz target's seed corpus from real messages: the requests the client's calls
// make and the development server's replies to them (over the demo data), the config.ini the
// program writes on its first run, passwords protected as the program stores them, the demo
// data file, and the NetworkManager profiles and dial signals the backend reads.
//
//   make_seeds OUTPUT_FOLDER     (one folder per target inside it)

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <thrift/TOutput.h>
#include <nlohmann/json.hpp>

#include "app/paths.h"
#include "app/settings.h"
#include "app/startup.h"
#include "devserver/data_model.h"
#include "devserver/dev_server.h"
#include "devserver/handler.h"
#include "devserver/service_state.h"
#include "fuzz/byte_endpoint.h"
#include "fuzz/client_calls.h"
#include "fuzz/nm_message_ops.h"
#include "fuzz/protection_key.h"
#include "fuzz/update_signing_key.h"
#include "platform/data_protection.h"
#include "platform/ras/nm_protocol.h"
#include "rpc/wire.h"

namespace {

using namespace orvalen;
namespace fs = std::filesystem;

// Set by main before the first Seed call; the functions below rely on it.
fs::path g_out;
int g_written = 0;

// Makes the target's folder when needed and replaces a file of the same name left by an earlier
// run. A stream found in a failed state, for instance because the file could not be opened, ends
// the tool with status 1.
void Seed(const std::string& target, const std::string& name, const std::string& bytes) {
    fs::create_directories(g_out / target);
    std::ofstream out(g_out / target / name, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) {
        std::fprintf(stderr, "make_seeds: cannot write %s/%s\n", target.c_str(), name.c_str());
        std::exit(1);
    }
    ++g_written;
}

// A file that cannot be opened gives an empty string, not an error.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The frames of a framed stream.
std::vector<std::string> Frames(const std::string& bytes) {
    std::vector<std::string> frames;
    size_t at = 0;
    // Fewer than four bytes left cannot hold a length, so such a tail is dropped.
    while (at + 4 <= bytes.size()) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
        // The length is big-endian and does not count its own four bytes: 00 00 01 02 means 258
        // bytes of message, so the next frame starts 262 bytes further on.
        const size_t size =
            (size_t{p[0]} << 24) | (size_t{p[1]} << 16) | (size_t{p[2]} << 8) | p[3];
        // The length prefix stays with its frame, so joining frames gives a valid stream again.
        // substr stops at the end of the data if the last frame is cut short, and the step after
        // it then ends the loop.
        frames.push_back(bytes.substr(at, 4 + size));
        at += 4 + size;
    }
    return frames;
}

// The development server's answer to one framed request, as its connection writes it.
std::string Serve(const std::shared_ptr<devserver::ServiceState>& state,
                  const std::string& request) {
    auto endpoint = std::make_shared<fuzz::ByteEndpoint>(
        request, std::make_shared<apache::thrift::TConfiguration>());
    // Off by default in ByteEndpoint; without it the reply would be dropped and TakeWritten would
    // return nothing.
    endpoint->KeepWritten(true);
    auto transport = devserver::MakeRequestTransportFactory()->getTransport(endpoint);
    auto protocol = devserver::MakeRequestProtocolFactory()->getProtocol(transport);
    vpnms::VpnManagerMainServerProcessor processor(
        std::make_shared<devserver::ServiceHandler>(state, endpoint));
    // Handles one message only. What must last from request to request lives in state, which the
    // caller shares among all calls; the endpoint and handler are new each time.
    processor.process(protocol, protocol, nullptr);
    return endpoint->TakeWritten();
}

// Plain concatenation is enough, since each frame carries its own length.
std::string Join(const std::vector<std::string>& parts) {
    std::string all;
    for (const std::string& part : parts) {
        all += part;
    }
    return all;
}

// Each call of the client against the development server: its requests and the real replies.
void ClientAndServerSeeds() {
    std::string error;
    std::optional<devserver::ServiceData> data =
        devserver::LoadServiceData(ORVALEN_DEMO_DATA, error);
    if (!data) {
        std::fprintf(stderr, "make_seeds: %s\n", error.c_str());
        std::exit(1);
    }
    auto state = std::make_shared<devserver::ServiceState>(std::move(*data), /*log=*/false);
    fuzz::ClientSession session;
    std::string allRequests;
    for (int i = 0; i < fuzz::kClientCallCount; ++i) {
        const fuzz::ClientCall& call = fuzz::kClientCalls[i];
        // Each round replays the call from its start over the replies gathered so far. When they
        // run out the call throws, and the request it was waiting on is served and its reply
        // added. A call with one request takes two rounds: the first records the request, the
        // second reads the reply. A list of three pages takes four. The limit of 32 rounds leaves
        // room for 31 replies.
        std::vector<std::string> replies;
        std::vector<std::string> requests;
        // Run the call over the replies so far until it asks for nothing more.
        for (int round = 0; round < 32; ++round) {
            // ByteEndpoint keeps only a view of these bytes, so the string must outlive the
            // endpoint.
            const std::string incoming = Join(replies);
            auto endpoint =
                std::make_shared<fuzz::ByteEndpoint>(incoming, rpc::MakeWireConfiguration());
            endpoint->KeepWritten(true);
            const rpc::CallStack stack = rpc::MakeCallStack(endpoint);
            // Works on a copy, so that every round starts from the same session and only a
            // completed call passes its session on to the next ones.
            fuzz::ClientSession attempt = session;
            bool done = true;
            try {
                call.run(*stack.client, attempt);
            } catch (const apache::thrift::TException&) {
                done = false;
            }
            // Replaced in each round, so after the loop it holds the requests of the final,
            // complete run.
            requests = Frames(endpoint->TakeWritten());
            if (done) {
                session = attempt;
                break;
            }
            // The call threw although every request it made had an answer, so a reply itself was
            // rejected. Going on would also index past the end of requests below.
            if (requests.size() <= replies.size()) {
                std::fprintf(stderr, "make_seeds: %s failed on a real reply\n", call.method);
                std::exit(1);
            }
            // The reply count is the index of the first unanswered request: with one reply stored,
            // requests[1] is served next.
            replies.push_back(Serve(state, requests[replies.size()]));
        }
        // The target picks its call from the first byte modulo kClientCallCount, so i leads back
        // to the row that produced these replies.
        Seed("client_reply_fuzz", call.method,
             std::string(1, static_cast<char>(i)) + Join(replies));
        Seed("devserver_request_fuzz", call.method, Join(requests));
        // One long connection with the calls in table order, which takes the server's loop through
        // many messages in a single input.
        allRequests += Join(requests);
    }
    Seed("devserver_request_fuzz", "all-calls", allRequests);
}

// config.ini as the program writes it on a first run, and after a login is remembered.
void ConfigSeeds(const fs::path& home) {
    // Must come before InitProcessPaths, so that a data folder taken from this variable lies under
    // the scratch folder and not in the account's own.
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    InitProcessPaths();
    fs::create_directories(fs::path(settings::ConfigFilePath()).parent_path());
    WriteFirstRunDefaults();
    const std::string firstRun = ReadFile(settings::ConfigFilePath());
    // The target reads the first byte as an index into its kKeys and overwrites that key: 6 is
    // kHotKey in the kUser section.
    Seed("config_ini_fuzz", "first-run", std::string(1, '\x06') + firstRun);
    settings::WriteText(settings::kLogin, settings::kName, "演示用户");
    settings::WriteText(settings::kLogin, settings::kPwd, "demo123");
    // A value with its own double quotes and a space inside, so the corpus has a quoted text.
    settings::WriteText(settings::kVpn, settings::kPreSharedKey, "\"vpn key\"");
    const std::string remembered = ReadFile(settings::ConfigFilePath());
    // Byte 11 picks kName, so the target replaces the non-ASCII name stored above and checks that
    // its neighbours survive.
    Seed("config_ini_fuzz", "remembered", std::string(1, '\x0b') + remembered);
    // The same file as an editor on another system saves it.
    std::string crlf;
    for (const char c : remembered) {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    // Index 0 picks kAutoChangeIpTime. The count-and-character constructor is needed for a zero
    // byte, because a string literal would end at it and add nothing.
    Seed("config_ini_fuzz", "crlf", std::string(1, '\x00') + crlf);
}

// Protects with a fixed key in a key file of its own, so the stored texts do not depend on a key
// belonging to whoever runs the tool.
void PasswordSeeds(const fs::path& folder) {
    const std::string keyFile = (folder / "protect.key").string();
    {
        // The inner block closes the stream, which puts the key on disk before ProtectText is
        // given the path.
        std::ofstream out(keyFile, std::ios::binary | std::ios::trunc);
        out << fuzz::FixedProtectionKey();
    }
    int n = 0;
    // Covers the empty text, a single character, and spaces with multi-byte characters. Only a
    // missing result counts as failure; the empty password is expected to give a stored form too.
    for (const char* password : {"demo123", "", "密码 with spaces", "x"}) {
        const std::optional<std::string> stored = platform::ProtectText(password, keyFile);
        if (!stored) {
            std::fprintf(stderr, "make_seeds: cannot protect a password\n");
            std::exit(1);
        }
        Seed("protected_password_fuzz", "protected-" + std::to_string(n++), *stored);
    }
    // Older files hold the password in plain text.
    Seed("protected_password_fuzz", "plain", "demo123");
}

void DataFileSeeds() {
    const std::string demo = ReadFile(ORVALEN_DEMO_DATA);
    Seed("devserver_data_fuzz", "demo", demo);
    // The smallest useful file: one account, one province with one city.
    nlohmann::json small = nlohmann::json::parse(demo);
    // Each list is replaced by a list of its own first element, and the file's other keys stay as
    // they are. json::array makes the wrapping explicit, so the element ends up inside a list.
    small["accounts"] = nlohmann::json::array({small["accounts"][0]});
    small["provinces"] = nlohmann::json::array({small["provinces"][0]});
    small["provinces"][0]["cities"] = nlohmann::json::array({small["provinces"][0]["cities"][0]});
    Seed("devserver_data_fuzz", "small", small.dump(1));
}

void NetworkManagerSeeds() {
    using namespace platform::ras;
    for (const bool l2tp : {false, true}) {
        nm::ProfileInput input;
        input.entryName = "cdvpn";
        input.phoneBook = "/home/u/.local/share/Orvalen/cd.pbk";
        // Derived from the user, the phone book and the entry name, so those two input fields must
        // be filled in before this line.
        input.uuid = nm::ProfileUuid("u", input.phoneBook, input.entryName);
        input.localUser = "u";
        input.entry.size = kRasEntryRecordSize;
        input.entry.type = RASET_Vpn;
        input.entry.options = RASEO_RemoteDefaultGateway | RASEO_RequireEncryptedPw;
        input.entry.vpnStrategy = l2tp ? VS_L2tpOnly : VS_PptpOnly;
        input.entry.netProtocols = RASNP_Ip;
        input.entry.encryptionType = ET_Optional;
        input.entry.deviceType = RASDT_Vpn;
        if (l2tp) {
            // Goes together with the L2TP strategy above; the PPTP profile leaves options2 at its
            // default.
            input.entry.options2 = RASEO2_UsePreSharedKey;
        }
        input.gateway = "192.0.2.10";
        input.userName = "demo";
        const nm::Settings profile = nm::BuildProfile(input);
        const std::string path = "/org/freedesktop/NetworkManager/Settings/7";
        const std::string name = l2tp ? "l2tp" : "pptp";
        // The first byte tells the kinds of input apart: 0 for these, 1 for the saved secrets and
        // 2 for the dials further down.
        Seed("nm_message_fuzz", "get-secrets-" + name,
             std::string(1, '\0') + fuzz::SettingsProgram(profile, path, "vpn"));
        // SaveSecrets carries the path only; the trailing text is left unread.
        Seed("nm_message_fuzz", "save-secrets-" + name,
             std::string(1, '\1') + fuzz::SettingsProgram(profile, path, ""));
    }
    // A dial that connects, and one that fails for a wrong password.
    std::string connects(1, '\2');
    // The kVpn states are passed with 0 as first argument and the kActive states with 1. The order
    // is that of a dial going well, with the active connection reported up after the VPN itself.
    for (const uint32_t state : {nm::kVpnPrepare, nm::kVpnNeedAuth, nm::kVpnConnect,
                                 nm::kVpnIpConfigGet, nm::kVpnActivated}) {
        connects += fuzz::StateProgram(0, state, 1);
    }
    connects += fuzz::StateProgram(1, nm::kActiveActivated, 0);
    Seed("nm_message_fuzz", "dial-connects", connects);
    std::string fails(1, '\2');
    // Follows the good dial as far as kVpnConnect, then reports the VPN as failed before the
    // active connection goes down.
    fails += fuzz::StateProgram(0, nm::kVpnPrepare, 0);
    fails += fuzz::StateProgram(0, nm::kVpnConnect, 0);
    fails += fuzz::StateProgram(0, nm::kVpnFailed, 9);
    fails += fuzz::StateProgram(1, nm::kActiveDeactivated, 9);
    fails += fuzz::StateProgram(2, 0, 1);
    Seed("nm_message_fuzz", "dial-fails", fails);
}

void UpdateTrailerSeeds() {
    // The literal is split after \x7f because a hex escape takes in every hex digit that follows,
    // and the E of ELF is one. The zero bytes are added as a std::string, since a literal
    // converted to one stops at its first zero.
    const std::string program =
        "\x7f"
        "ELF\x02\x01\x01 the new program" +
        std::string(64, '\0');
    Seed("update_trailer_fuzz", "signed-program", fuzz::FuzzSigned(program, fuzz::kFuzzRelease));
    // The lower bound: a program of no bytes, signed all the same.
    Seed("update_trailer_fuzz", "signed-empty", fuzz::FuzzSigned("", fuzz::kFuzzRelease));
    // Signed with the key, for an older version: refused after the signature passes.
    Seed("update_trailer_fuzz", "signed-older", fuzz::FuzzSigned(program, fuzz::kFuzzOlderRelease));
    Seed("update_trailer_fuzz", "unsigned", "#!/bin/sh\necho new\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds OUTPUT_FOLDER\n");
        return 2;
    }
    // Rounds that run out of replies end in exceptions on purpose, so Thrift's own messages would
    // only be noise here.
    apache::thrift::GlobalOutput.setOutputFunction([](const char*) {});
    g_out = argv[1];
    fs::create_directories(g_out);
    // mkdtemp writes the final name over the X characters in place, so it needs this string's own
    // buffer. The folder is readable by its owner alone.
    std::string scratch = (fs::temp_directory_path() / "orvalen-seeds-XXXXXX").string();
    if (mkdtemp(scratch.data()) == nullptr) {
        return 1;
    }
    ClientAndServerSeeds();
    // A subfolder of its own keeps the program's data tree apart from the key file that
    // PasswordSeeds puts in the scratch folder.
    ConfigSeeds(fs::path(scratch) / "data");
    PasswordSeeds(scratch);
    DataFileSeeds();
    NetworkManagerSeeds();
    UpdateTrailerSeeds();
    std::error_code ec;
    // The overload with an error code does not throw for a file it cannot delete, so a failed
    // clean-up does not spoil a finished corpus.
    fs::remove_all(scratch, ec);
    std::printf("make_seeds: %d seeds in %s\n", g_written, g_out.c_str());
    return 0;
}
