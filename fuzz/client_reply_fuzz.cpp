// The client's reading of the management server's replies: the first byte picks the call, the
// rest is what the server sends back, read through the wire stack of a real call (framed
// transport, binary protocol, the wire limits). A bad reply must end as a Thrift exception,
// which the client turns into its failure code.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string_view>

#include <thrift/TOutput.h>

#include "fuzz/byte_endpoint.h"
#include "fuzz/client_calls.h"
#include "rpc/wire.h"

namespace {

void Quiet(const char*) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    apache::thrift::GlobalOutput.setOutputFunction(Quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace orvalen;
    if (size < 1) {
        return -1;
    }
    const fuzz::ClientCall& call = fuzz::kClientCalls[data[0] % fuzz::kClientCallCount];
    const std::string_view reply(reinterpret_cast<const char*>(data + 1), size - 1);
    auto endpoint = std::make_shared<fuzz::ByteEndpoint>(reply, rpc::MakeWireConfiguration());
    const rpc::CallStack stack = rpc::MakeCallStack(endpoint);
    fuzz::ClientSession session{"10001", "s"};
    try {
        call.run(*stack.client, session);
    } catch (const apache::thrift::TException&) {
        // The failure every bad reply must come to.
    }
    return 0;
}
