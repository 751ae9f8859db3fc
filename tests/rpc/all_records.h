/*
 * Turns one list of record names into two things a typed test can use: a compile-time name for
 * each record and a gtest type list holding them. The list is a macro that applies another macro
 * to each entry, so both products come from the same entries in the same order. A test can walk
 * AllRecords and look up RecordName for the type it is given.
 */
#pragma once

// Every record of the service, once, for tests that run over all of them.

#include <string_view>

#include <gtest/gtest.h>

#include "vpnms_types.h"

// The entries have no separator between them, so the macro passed as X must bring its own comma or
// semicolon. Each entry is the bare type name, without the vpnms namespace.
#define ORVALEN_VPNMS_RECORDS(X)               \
    X(UserVerificationDataPacket)              \
    X(UserLoginInfoStruct)                     \
    X(UserNoLinkLoginInfoStruct)               \
    X(FilterVpnServerListConditionStruct)      \
    X(UserRegisterInfoStruct)                  \
    X(VpnServerReportInfoStruct)               \
    X(VpnServerReportInfoStruct2)              \
    X(TransitServerReportInfoStruct)           \
    X(FilterGetCityInfoListConditionStruct)    \
    X(UserLoginReturnStruct)                   \
    X(VpnUserInfoStruct)                       \
    X(ReturnVpnUserInfoStruct)                 \
    X(VpnClientSoftVersionInfoStruct)          \
    X(ReturnStringListStruct)                  \
    X(VpnServerInfoStruct)                     \
    X(PagedVpnServerInfoStruct)                \
    X(VpnServerPcDisplayInfoStruct)            \
    X(TransitionIpPcDisplayResultStruct)       \
    X(IpStatisticsInfoStruct)                  \
    X(ReturnIpStatisticsInfoStruct)            \
    X(ReturnStringStruct)                      \
    X(ServerReportReturnStruct)                \
    X(ReturnClientVersionInfoStruct)           \
    X(ReturnTrafficInfoStruct)                 \
    X(ReturnTimeInfoStruct)                    \
    X(ReturnIpListStruct)                      \
    X(ReturnVpnServerInfoStruct)               \
    X(ReturnVpnServerPcDisplayInfoListStruct)  \
    X(ReturnVpnServerPcDisplayInfoStruct)      \
    X(PagedVpnServerPcDisplayInfoStruct)       \
    X(VpnServerPcSimpleDisplayInfoStruct)      \
    X(PagedVpnServerPcSimpleDisplayInfoStruct) \
    X(TransitServerInfoStruct)                 \
    X(PagedTransitServerInfoStruct)            \
    X(ReturnTransitServerInfoStruct)           \
    X(ReturnIpStatisticsInfoListStruct)        \
    X(IpUseInfoStruct)                         \
    X(PagedIpUseInfoStruct)                    \
    X(UserLoginedVpnServerLogInfoStruct)       \
    X(PagedUserLoginedVpnServerLogInfoStruct)  \
    X(VpnBriefUserInfoStruct)                  \
    X(ReturnVpnBriefUserInfoStruct)            \
    X(UserLinkNumberItemInfoStruct)            \
    X(UserLinkNumberDetailInfoStruct)          \
    X(VpnServerPcSimplestCutInfoStruct)        \
    X(ReturnVpnServerPcSimplestCutInfoListStruct)

namespace orvalen::test {

// Left without a definition, so asking for the name of a type outside the list fails to compile.
template <typename Record>
struct RecordName;

// The # operator takes the entry as written, so the name of vpnms::IpUseInfoStruct is
// "IpUseInfoStruct". A record listed twice would define one specialization twice and stop the
// build.
#define ORVALEN_RECORD_NAME(R)                        \
    template <>                                       \
    struct RecordName<vpnms::R> {                     \
        static constexpr std::string_view value = #R; \
    };
ORVALEN_VPNMS_RECORDS(ORVALEN_RECORD_NAME)
#undef ORVALEN_RECORD_NAME

// testing::Types of every record (the leading void only absorbs the first comma).
template <typename First, typename... Records>
struct DropFirstType {
    using type = ::testing::Types<Records...>;
};
// The leading comma makes the argument list read void, vpnms::UserVerificationDataPacket,
// vpnms::UserLoginInfoStruct and so on.
#define ORVALEN_RECORD_TYPE(R) , vpnms::R
using AllRecords = DropFirstType<void ORVALEN_VPNMS_RECORDS(ORVALEN_RECORD_TYPE)>::type;
#undef ORVALEN_RECORD_TYPE

}  // namespace orvalen::test
