// The development server's reading of requests: the bytes a connection sends, read through the
// server's own transport and protocol factories and answered by its handler over the demo data,
// request after request as a connection is served. A bad request must end the connection with a
// Thrift exception, never crash the server or make it allocate without bound.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <thrift/TOutput.h>
#include <thrift/protocol/TProtocol.h>
#include <thrift/transport/TTransport.h>

#include "devserver/data_model.h"
#include "devserver/dev_server.h"
#include "devserver/handler.h"
#include "devserver/service_state.h"
#include "fuzz/byte_endpoint.h"

namespace {

using namespace orvalen;

void Quiet(const char*) {}

std::shared_ptr<devserver::ServiceState> g_state;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    apache::thrift::GlobalOutput.setOutputFunction(Quiet);
    std::string error;
    std::optional<devserver::ServiceData> data =
        devserver::LoadServiceData(ORVALEN_DEMO_DATA, error);
    if (!data) {
        std::abort();
    }
    g_state = std::make_shared<devserver::ServiceState>(std::move(*data), /*log=*/false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view request(reinterpret_cast<const char*>(data), size);
    auto endpoint = std::make_shared<fuzz::ByteEndpoint>(
        request, std::make_shared<apache::thrift::TConfiguration>());
    auto transport = devserver::MakeRequestTransportFactory()->getTransport(endpoint);
    auto protocol = devserver::MakeRequestProtocolFactory()->getProtocol(transport);
    auto handler = std::make_shared<devserver::ServiceHandler>(g_state, endpoint);
    vpnms::VpnManagerMainServerProcessor processor(handler);
    // As Thrift's threaded server serves one connection.
    try {
        while (transport->peek() && processor.process(protocol, protocol, nullptr)) {
        }
    } catch (const apache::thrift::TException&) {
    }
    return 0;
}
