// Prints how long the binary protocol takes to encode and decode the two largest replies the
// client reads: a page of 100 full server records and a region list of 400 entries.
//
// Usage: rpc_codec_bench [iterations]   (default 2000)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "rpc/wire.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string Text(const char* stem, int i) {
    return std::string(stem) + std::to_string(i);
}

// Everything that varies comes from i, so a row has the same content on every run while rows
// differ from one another. The __set_ methods also raise Thrift's __isset flags, which plain
// assignment does not.
vpnms::VpnServerInfoStruct FullServer(int i) {
    vpnms::VpnServerInfoStruct s;
    s.__set_Attr1(Text("srv-0000-", i));
    s.__set_RegionName("广东省 广州市");
    s.__set_IP("203.0.113." + std::to_string(i % 250));
    s.__set_DisplayIP("203.0.113." + std::to_string(i % 250));
    s.__set_TypeName("静态线路");
    s.__set_Attr6("中国");
    s.__set_Attr7("广东省");
    s.__set_Attr8("广州市");
    s.__set_Attr9(440000);
    s.__set_Attr10(440100);
    s.__set_Attr11(i);
    s.__set_Attr12(100);
    s.__set_Protocols("PPTP,L2TP");
    s.__set_Attr14(Text("hub-", i));
    s.__set_Attr15(1700000000000 + i);
    s.__set_Attr16(35);
    s.__set_Attr17("00:16:3e:12:34:56");
    s.__set_Attr18(1700000000000);
    s.__set_Attr19(1);
    s.__set_Attr20(1800000000000);
    s.__set_IsL2tpProxy(i % 2 == 0);
    s.__set_L2tpTransIP("198.51.100.7");
    s.__set_L2tpTransKey("psk-0123456789");
    s.__set_Attr24(12);
    s.__set_Attr25(102400);
    s.__set_Attr26(true);
    const std::vector<std::string*> texts = {
        &s.Attr27, &s.Attr28, &s.Attr29, &s.Attr30, &s.Attr31, &s.Attr32, &s.Attr33,
        &s.Attr34, &s.Attr35, &s.Attr36, &s.Attr37, &s.Attr38, &s.Attr39, &s.Attr40,
        &s.Attr41, &s.Attr42, &s.Attr43, &s.Attr44, &s.Attr45, &s.Attr46, &s.Attr47,
        &s.Attr48, &s.Attr49, &s.Attr50, &s.Attr51, &s.Attr52, &s.Attr53};
    // Field k of row i gets the number k * 1000 + i, which is unique across a page as long as i
    // stays below 1000: the third field (k = 2) of row 7 holds "value-text-2007".
    for (size_t k = 0; k < texts.size(); ++k) {
        *texts[k] = Text("value-text-", static_cast<int>(k) * 1000 + i);
    }
    return s;
}

vpnms::PagedVpnServerInfoStruct ServerPage() {
    vpnms::PagedVpnServerInfoStruct page;
    page.ReturnCode = 0;
    page.Attr2 = 1234;
    page.HasNextPage = true;
    page.Attr5 = 2;
    std::vector<vpnms::VpnServerInfoStruct> servers;
    for (int i = 0; i < 100; ++i) {
        servers.push_back(FullServer(i));
    }
    page.__set_ServerList(std::move(servers));
    return page;
}

// The six lists run in parallel: index i in each of them describes the same entry, so they must
// grow together.
vpnms::ReturnStringListStruct RegionList() {
    vpnms::ReturnStringListStruct list;
    list.ReturnCode = 0;
    for (int i = 0; i < 400; ++i) {
        list.NameList.push_back(Text("省份城市名称", i));
        list.Attr3.push_back(440000 + i);
        list.Attr4.push_back(i % 17);
        list.Attr5.push_back(Text("shengfen", i));
        list.Attr6.push_back(i);
        list.ShowNameList.push_back(Text("广东 广州 动态 ", i));
    }
    // push_back on the members leaves the __isset flags untouched, so they are raised by hand.
    // Thrift skips an optional field whose flag is down when it writes.
    list.__isset.NameList = list.__isset.Attr3 = list.__isset.Attr4 = true;
    list.__isset.Attr5 = list.__isset.Attr6 = list.__isset.ShowNameList = true;
    return list;
}

struct Figures {
    double medianUs;
    double meanUs;
};

// Times operation, after an untimed prepare, iterations times.
template <typename Prepare, typename Operation>
Figures Measure(int iterations, Prepare&& prepare, Operation&& operation) {
    // iterations must be at least 1, since the median is read by index and the mean divides by it;
    // main ensures this.
    std::vector<double> samples;
    samples.reserve(static_cast<size_t>(iterations));
    for (int i = 0; i < iterations; ++i) {
        // Runs before the clock is read, so creating the new buffer and freeing the one it
        // replaces stay out of the sample.
        prepare();
        const auto start = Clock::now();
        operation();
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    double total = 0;
    for (double s : samples) {
        total += s;
    }
    // Puts only the middle sample in its sorted place, which is cheaper than a full sort. With an
    // even count it is the upper of the two middle values: for 2000 samples, index 1000, the
    // 1001st smallest.
    std::nth_element(samples.begin(), samples.begin() + iterations / 2, samples.end());
    return {samples[static_cast<size_t>(iterations / 2)], total / iterations};
}

template <typename Record>
void Bench(const char* label, const Record& record, int iterations) {
    // A fresh buffer per operation, as each call has its own stack (Thrift also counts the bytes
    // read over a buffer's life against its message size limit).
    std::unique_ptr<orvalen::rpc::MemoryWire> out;
    const Figures encode = Measure(
        iterations, [&] { out = std::make_unique<orvalen::rpc::MemoryWire>(); },
        [&] { record.write(out->protocol.get()); });
    // The last iteration's buffer outlives Measure and holds exactly one encoded record, which
    // becomes the input of every decode.
    const std::string bytes = out->Bytes();

    std::unique_ptr<orvalen::rpc::MemoryWire> in;
    // Shared by all decode iterations, so later reads can reuse memory the first one had to
    // allocate.
    Record decoded;
    const Figures decode = Measure(
        iterations, [&] { in = std::make_unique<orvalen::rpc::MemoryWire>(bytes); },
        [&] { decoded.read(in->protocol.get()); });
    // Compares the result of the last decode, outside the timed part; a mismatch ends the program
    // before figures for this record are printed.
    if (!(decoded == record)) {
        std::fprintf(stderr, "%s: decoded record differs\n", label);
        std::exit(1);
    }
    std::printf(
        "%-34s %8zu bytes  encode median %8.1f us mean %8.1f us  "
        "decode median %8.1f us mean %8.1f us\n",
        label, bytes.size(), encode.medianUs, encode.meanUs, decode.medianUs, decode.meanUs);
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is not a number, so "abc" and "-5" both run a single iteration.
    const int iterations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    std::printf("binary protocol, %d iterations per operation\n", iterations);
    Bench("page of 100 VpnServerInfoStruct", ServerPage(), iterations);
    Bench("ReturnStringListStruct of 400", RegionList(), iterations);
    return 0;
}
