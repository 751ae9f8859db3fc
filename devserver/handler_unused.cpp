/*
 * Turns down the service calls that this server does not serve, so that the handler still has a
 * body for the whole Thrift interface. Each method hands its own name to NotOffered, with the
 * caller's packet if its signature has one and nullptr if not. The code that comes back goes where
 * the return type has room: the return value, ReturnCode, or nowhere for bare strings and lists,
 * which are emptied instead. Arguments other than the packet are left unnamed and go unread.
 */
#include "devserver/handler.h"

// The methods of the service that the client never calls.

#include "devserver/codes.h"

namespace orvalen::devserver {

// The reply is a bare string, so emptying it is the only refusal the client can see.
void ServiceHandler::GetConnectionIP(std::string& _return) {
    // Emptied here and not left to the caller, so the answer is the same even if the string passed
    // in already held text.
    _return.clear();
    // The returned code is dropped because there is no field for it. The call is still needed: it
    // applies a fault set for this method and logs the answer.
    NotOffered("GetConnectionIP", nullptr);
}

// The number of the company does not matter: 1 and 2 get the same refusal. Its name is commented
// out to keep the signature without a warning about an unused parameter.
void ServiceHandler::GetCompanyDomain(vpnms::ReturnStringStruct& _return,
                                      const int8_t /*companyID*/) {
    // Only ReturnCode is written; the other fields stay as the caller built them. Thrift's
    // generated code passes in a fresh struct, so they go out with their defaults. Plain
    // assignment does not set Thrift's __isset flag, which is enough as long as the field is not
    // declared optional. The same holds for the other struct replies below.
    _return.ReturnCode = NotOffered("GetCompanyDomain", nullptr);
}

// Has no input at all, so only a fault set for this name can change the answer.
// GetVpnClientSoftNewestVersionInfo is the version call that the client does use.
void ServiceHandler::GetClientNewestVersion(vpnms::ReturnClientVersionInfoStruct& _return) {
    _return.ReturnCode = NotOffered("GetClientNewestVersion", nullptr);
}

// Neither code is looked up. The empty text is the same for a valid pair as for an unknown one, so
// a caller cannot read it as "no such region".
void ServiceHandler::GetRegionNameByCode(std::string& _return, const int32_t /*provinceCode*/,
                                         const int32_t /*cityCode*/) {
    _return.clear();
    NotOffered("GetRegionNameByCode", nullptr);
}

// The reverse lookup, refused in the same way: empty text for whatever names come in, two empty
// names included.
void ServiceHandler::GetRegionCodeByName(std::string& _return, const std::string& /*provinceName*/,
                                         const std::string& /*cityName*/) {
    _return.clear();
    NotOffered("GetRegionCodeByName", nullptr);
}

// The result is the code from NotOffered and not a finding about the name, which is not even read.
// A caller that takes any nonzero number as "exists" would be misled.
int8_t ServiceHandler::IsUserNameExist(const std::string& /*userName*/) {
    return NotOffered("IsUserNameExist", nullptr);
}

// No account is created. None of the eight strings is passed on, so the password digests, mail
// address and phone number do not reach NotOffered or its log line.
int8_t ServiceHandler::UserRegister(const std::string& /*userName*/,
                                    const std::string& /*passwordMd5*/,
                                    const std::string& /*userNamePassMd5*/,
                                    const std::string& /*passwordMd4*/,
                                    const std::string& /*email*/,
                                    const std::string& /*phoneNumber*/, const std::string& /*qq*/,
                                    const std::string& /*address*/) {
    // The packet is nullptr because someone who registers has none; NotOffered then has no caller
    // to check or name.
    return NotOffered("UserRegister", nullptr);
}

// Refused separately from UserRegister, under its own name, so a fault set for one does not touch
// the other.
int8_t ServiceHandler::RegisterUserByInfoStruct(
    const vpnms::UserRegisterInfoStruct& /*userRegisterInfo*/) {
    return NotOffered("RegisterUserByInfoStruct", nullptr);
}

// Does not look at the fields, so a complete and an empty struct get the same code; the result is
// no verdict on the data.
int8_t ServiceHandler::VerifyUserRegisterInfoStruct(
    const vpnms::UserRegisterInfoStruct& /*userRegisterInfo*/) {
    return NotOffered("VerifyUserRegisterInfoStruct", nullptr);
}

// The first method here with a packet. From this point its address goes to NotOffered, which can
// then check the caller and name the user in the log. The reference stays valid for the length of
// the call, so the pointer must not be kept beyond it.
int8_t ServiceHandler::UpdateUserInfo(const vpnms::UserVerificationDataPacket& userVerify,
                                      const std::string& /*phoneNumber*/, const std::string& /*qq*/,
                                      const std::string& /*address*/) {
    // A fault's code takes the place of the usual one: if the fault set for this name answers 5,
    // the method returns 5. The new contact details are dropped either way.
    return NotOffered("UpdateUserInfo", &userVerify);
}

// The stored password stays as it was, as neither the old digest with its salt nor the new values
// are read. Anyone who wants this served has to do more than return code 0, or the client would
// believe in a change that did not happen.
int8_t ServiceHandler::UserChangePassword2(const vpnms::UserVerificationDataPacket& userVerify,
                                           const std::string& /*passwordSaltMd5*/,
                                           const std::string& /*salt*/,
                                           const std::string& /*newPasswordMd5*/,
                                           const std::string& /*newUserNamePassMd5*/,
                                           const std::string& /*newPasswordMd4*/,
                                           const std::string& /*newProcPassword*/) {
    return NotOffered("UserChangePassword2", &userVerify);
}

// The text field of the reply is not filled, so no digest leaves the server through this method.
// serverType and checkUserResource make no difference.
void ServiceHandler::GetAndCheckUserPasswordMd4(vpnms::ReturnStringStruct& _return,
                                                const vpnms::UserVerificationDataPacket& userVerify,
                                                const std::string& /*userName*/,
                                                const int8_t /*serverType*/,
                                                const bool /*checkUserResource*/) {
    _return.ReturnCode = NotOffered("GetAndCheckUserPasswordMd4", &userVerify);
}

// Uses the same reply struct as the method above but its own name, which keeps the two apart in
// faults and log. Take care to change the text when copying one of these bodies.
void ServiceHandler::GetAndCheckUserNamePasswordMd5(
    vpnms::ReturnStringStruct& _return, const vpnms::UserVerificationDataPacket& userVerify,
    const std::string& /*userName*/, const int8_t /*serverType*/,
    const bool /*checkUserResource*/) {
    _return.ReturnCode = NotOffered("GetAndCheckUserNamePasswordMd5", &userVerify);
}

// Has no serverType or checkUserResource, unlike the two methods above; the refusal is the same.
void ServiceHandler::GetAndCheckUserPasswordMd5(vpnms::ReturnStringStruct& _return,
                                                const vpnms::UserVerificationDataPacket& userVerify,
                                                const std::string& /*userName*/) {
    _return.ReturnCode = NotOffered("GetAndCheckUserPasswordMd5", &userVerify);
}

// As with the digests, the reply carries a code and no password, whichever user is named.
void ServiceHandler::GetAndCheckUserProclaimedPassword(
    vpnms::ReturnStringStruct& _return, const vpnms::UserVerificationDataPacket& userVerify,
    const std::string& /*userName*/) {
    _return.ReturnCode = NotOffered("GetAndCheckUserProclaimedPassword", &userVerify);
}

// GetRegionsInCountry is served although this list is not, so the client has to know its country
// names from elsewhere. The list in the reply is not touched.
void ServiceHandler::GetAllCountries(vpnms::ReturnStringListStruct& _return,
                                     const vpnms::UserVerificationDataPacket& userVerify) {
    _return.ReturnCode = NotOffered("GetAllCountries", &userVerify);
}

// Refused whatever the filter says; GetCitysInProvince, which takes a plain province name, is the
// one that is served.
void ServiceHandler::GetCitysInProvinceByFilterConditions(
    vpnms::ReturnStringListStruct& _return, const vpnms::UserVerificationDataPacket& userVerify,
    const vpnms::FilterGetCityInfoListConditionStruct& /*filterConditions*/) {
    _return.ReturnCode = NotOffered("GetCitysInProvinceByFilterConditions", &userVerify);
}

// The device is not searched for, so the code does not mean that the ID is unknown.
void ServiceHandler::GetVpnServerPcDisplayInfoByDeviceID(
    vpnms::ReturnVpnServerPcDisplayInfoStruct& _return,
    const vpnms::UserVerificationDataPacket& userVerify, const std::string& /*deviceID*/) {
    _return.ReturnCode = NotOffered("GetVpnServerPcDisplayInfoByDeviceID", &userVerify);
}

// The report is thrown away: sending it twice gives the same refusal twice and leaves no server
// entry behind.
void ServiceHandler::ReportTransitServerInfo(
    vpnms::ServerReportReturnStruct& _return, const vpnms::UserVerificationDataPacket& userVerify,
    const vpnms::TransitServerReportInfoStruct& /*transitServerInfo*/) {
    _return.ReturnCode = NotOffered("ReportTransitServerInfo", &userVerify);
}

// The paging values are not checked, so page 0, page 5 or a negative row count give the same
// answer. That also holds for the other paged methods below.
void ServiceHandler::GetAllTransitServerList(vpnms::PagedTransitServerInfoStruct& _return,
                                             const vpnms::UserVerificationDataPacket& userVerify,
                                             const int32_t /*pageRowsNum*/,
                                             const int32_t /*pageIndex*/) {
    _return.ReturnCode = NotOffered("GetAllTransitServerList", &userVerify);
}

// Since reports are refused above, there is nothing this lookup could find; the address is
// ignored.
void ServiceHandler::GetMyReportedTransitServerInfoWithIP(
    vpnms::ReturnTransitServerInfoStruct& _return,
    const vpnms::UserVerificationDataPacket& userVerify, const std::string& /*ip*/) {
    _return.ReturnCode = NotOffered("GetMyReportedTransitServerInfoWithIP", &userVerify);
}

// The figures are not stored, so neither zero nor negative values need handling.
int8_t ServiceHandler::ReportTransitServerBandwidthInfo(
    const vpnms::UserVerificationDataPacket& userVerify, const std::string& /*serverID*/,
    const int32_t /*upBandwidth*/, const int32_t /*downBandwidth*/) {
    return NotOffered("ReportTransitServerBandwidthInfo", &userVerify);
}

// No login is recorded, and nothing is put into the reply besides the code, so a caller has no
// text to use later.
void ServiceHandler::ReportUserLoginTransitServer(
    vpnms::ReturnStringStruct& _return, const vpnms::UserVerificationDataPacket& userVerify,
    const std::string& /*transitServerID*/, const std::string& /*loginUserName*/,
    const std::string& /*ip*/) {
    _return.ReturnCode = NotOffered("ReportUserLoginTransitServer", &userVerify);
}

// Any logID gets the same code, as this file keeps no login that it could close.
int8_t ServiceHandler::ReportUserLogoutTransitServer(
    const vpnms::UserVerificationDataPacket& userVerify, const std::string& /*logID*/,
    const std::string& /*logoutUserName*/) {
    return NotOffered("ReportUserLogoutTransitServer", &userVerify);
}

// Keeps no server alive, as there is no entry to refresh. ActivateUserHeartbeat, the call for user
// sessions, is a different method and is served.
void ServiceHandler::ActivateTransitServerHeartbeat(
    vpnms::ServerReportReturnStruct& _return, const vpnms::UserVerificationDataPacket& userVerify,
    const std::string& /*transitServerID*/) {
    _return.ReturnCode = NotOffered("ActivateTransitServerHeartbeat", &userVerify);
}

// The named user is not looked up, so the refusal does not tell whether such an account exists.
void ServiceHandler::GetVpnBriefUserInfoByUserName(
    vpnms::ReturnVpnBriefUserInfoStruct& _return,
    const vpnms::UserVerificationDataPacket& userVerify, const std::string& /*userName*/) {
    _return.ReturnCode = NotOffered("GetVpnBriefUserInfoByUserName", &userVerify);
}

// Servers cannot add themselves through this call: the struct is not read and nothing from it
// reaches ServiceState.
void ServiceHandler::ReportVpnServerInfo(
    vpnms::ServerReportReturnStruct& _return, const vpnms::UserVerificationDataPacket& userVerify,
    const vpnms::VpnServerReportInfoStruct& /*vpnServerInfo*/) {
    _return.ReturnCode = NotOffered("ReportVpnServerInfo", &userVerify);
}

// A repeat of the refusal for the second info struct. Serving only one of the two would leave
// senders of the other still refused.
void ServiceHandler::ReportVpnServerInfo2(
    vpnms::ServerReportReturnStruct& _return, const vpnms::UserVerificationDataPacket& userVerify,
    const vpnms::VpnServerReportInfoStruct2& /*vpnServerInfo*/) {
    _return.ReturnCode = NotOffered("ReportVpnServerInfo2", &userVerify);
}

// Refused without comparing the address with anything, so it is no sign that a report is absent.
void ServiceHandler::GetMyReportedVpnServerPcDisplayInfoWithIP(
    vpnms::ReturnVpnServerPcDisplayInfoStruct& _return,
    const vpnms::UserVerificationDataPacket& userVerify, const std::string& /*ip*/) {
    _return.ReturnCode = NotOffered("GetMyReportedVpnServerPcDisplayInfoWithIP", &userVerify);
}

// Returns the bare code; both bandwidth figures are dropped, as in the transit server's version.
int8_t ServiceHandler::ReportVpnServerBandwidthInfo(
    const vpnms::UserVerificationDataPacket& userVerify, const std::string& /*serverID*/,
    const int32_t /*upBandwidth*/, const int32_t /*downBandwidth*/) {
    return NotOffered("ReportVpnServerBandwidthInfo", &userVerify);
}

// Does not count as a login for the user: the server, user name and address stop here.
void ServiceHandler::ReportUserLoginVpnServer(vpnms::ReturnStringStruct& _return,
                                              const vpnms::UserVerificationDataPacket& userVerify,
                                              const std::string& /*serverID*/,
                                              const std::string& /*loginUserName*/,
                                              const std::string& /*loginIP*/) {
    _return.ReturnCode = NotOffered("ReportUserLoginVpnServer", &userVerify);
}

// Needs no earlier login report, as the logID is not matched with one.
int8_t ServiceHandler::ReportUserLogoutVpnServer(
    const vpnms::UserVerificationDataPacket& userVerify, const std::string& /*logID*/,
    const std::string& /*logoutUserName*/) {
    return NotOffered("ReportUserLogoutVpnServer", &userVerify);
}

// The reply is a struct although the user heartbeat answers with a number, so the code has to go
// into ReturnCode.
void ServiceHandler::ActivateVpnServerHeartbeat(vpnms::ServerReportReturnStruct& _return,
                                                const vpnms::UserVerificationDataPacket& userVerify,
                                                const std::string& /*serverID*/) {
    _return.ReturnCode = NotOffered("ActivateVpnServerHeartbeat", &userVerify);
}

// The amounts are not added to any total, so repeated reports do no double counting and a NaN or
// negative value has no effect.
void ServiceHandler::VpnServerReportTrafficUsage(
    vpnms::ReturnTrafficInfoStruct& _return, const vpnms::UserVerificationDataPacket& userVerify,
    const std::string& /*userName*/, const double /*upload*/, const double /*download*/) {
    _return.ReturnCode = NotOffered("VpnServerReportTrafficUsage", &userVerify);
}

// Same outcome as the method above; linkMode does not pick another path.
void ServiceHandler::VpnServerReportUserTrafficUsage(
    vpnms::ReturnTrafficInfoStruct& _return, const vpnms::UserVerificationDataPacket& userVerify,
    const std::string& /*userName*/, const int8_t /*linkMode*/, const double /*upload*/,
    const double /*download*/) {
    _return.ReturnCode = NotOffered("VpnServerReportUserTrafficUsage", &userVerify);
}

// The dial status is not kept, so it cannot influence which server
// GetMixedDialBestConnectServerInfoInRegion gives out.
int8_t ServiceHandler::VpnServerReportDialStatus(
    const vpnms::UserVerificationDataPacket& userVerify, const std::string& /*serverID*/,
    const int8_t /*dialStatus*/) {
    return NotOffered("VpnServerReportDialStatus", &userVerify);
}

// An empty filter is refused like a narrow one; it does not stand for "all servers" here.
void ServiceHandler::GetVpnServerPcDisplayInfoListByFilterConditions(
    vpnms::ReturnVpnServerPcDisplayInfoListStruct& _return,
    const vpnms::UserVerificationDataPacket& userVerify,
    const vpnms::FilterVpnServerListConditionStruct& /*filterConditions*/) {
    _return.ReturnCode = NotOffered("GetVpnServerPcDisplayInfoListByFilterConditions", &userVerify);
}

// The client's own server list comes from GetInlandStaticVpnServerListByFilterConditions, which
// takes the same paging and filter arguments but fills another struct.
void ServiceHandler::GetPagedVpnServerPcDisplayInfoListByFilterConditions(
    vpnms::PagedVpnServerPcDisplayInfoStruct& _return,
    const vpnms::UserVerificationDataPacket& userVerify, const int32_t /*pageRowsNum*/,
    const int32_t /*pageIndex*/,
    const vpnms::FilterVpnServerListConditionStruct& /*filterConditions*/) {
    _return.ReturnCode =
        NotOffered("GetPagedVpnServerPcDisplayInfoListByFilterConditions", &userVerify);
}

// Differs from the method above only in the type of the reply, and that type does not matter to a
// body that sets just the code.
void ServiceHandler::GetPagedVpnServerPcSimpleDisplayInfoListByFilterConditions(
    vpnms::PagedVpnServerPcSimpleDisplayInfoStruct& _return,
    const vpnms::UserVerificationDataPacket& userVerify, const int32_t /*pageRowsNum*/,
    const int32_t /*pageIndex*/,
    const vpnms::FilterVpnServerListConditionStruct& /*filterConditions*/) {
    _return.ReturnCode =
        NotOffered("GetPagedVpnServerPcSimpleDisplayInfoListByFilterConditions", &userVerify);
}

// Takes no filter or page, so a served version would have to return the whole list at once; as it
// is, the list keeps the state it came in with.
void ServiceHandler::GetAllVpnServerPcSimplestCutInfoList(
    vpnms::ReturnVpnServerPcSimplestCutInfoListStruct& _return,
    const vpnms::UserVerificationDataPacket& userVerify) {
    _return.ReturnCode = NotOffered("GetAllVpnServerPcSimplestCutInfoList", &userVerify);
}

// An unknown hub and an existing one cannot be told apart by this answer.
void ServiceHandler::GetVpnServerPcDisplayInfoListByHubName(
    vpnms::ReturnVpnServerPcDisplayInfoListStruct& _return,
    const vpnms::UserVerificationDataPacket& userVerify, const std::string& /*hubName*/) {
    _return.ReturnCode = NotOffered("GetVpnServerPcDisplayInfoListByHubName", &userVerify);
}

// The code is not a yes or no, and days is not read: 0, 7 and -1 give the same number.
int8_t ServiceHandler::IsIpReportedInRecentlyDays(
    const vpnms::UserVerificationDataPacket& userVerify, const int32_t /*days*/) {
    return NotOffered("IsIpReportedInRecentlyDays", &userVerify);
}

// The addresses are not copied into the reply, so a caller must not take one missing from the list
// as unused; only ReturnCode has meaning here.
void ServiceHandler::IsIpsUsedInRecentlyDays2(vpnms::ReturnIpListStruct& _return,
                                              const vpnms::UserVerificationDataPacket& userVerify,
                                              const std::vector<std::string>& /*checkIps*/,
                                              const int32_t /*days*/, const int8_t /*searchZone*/) {
    _return.ReturnCode = NotOffered("IsIpsUsedInRecentlyDays2", &userVerify);
}

// GetIpStatisticsInfo2 is the served way to ask about one address.
void ServiceHandler::GetIpStatisticsInfoList(vpnms::ReturnIpStatisticsInfoListStruct& _return,
                                             const vpnms::UserVerificationDataPacket& userVerify,
                                             const std::string& /*ip*/) {
    _return.ReturnCode = NotOffered("GetIpStatisticsInfoList", &userVerify);
}

// Ignores the time span as well as the page, so a caller that raises pageIndex until a page comes
// back empty should stop at the code instead.
void ServiceHandler::GetMyUseIpInfoListInRecentlyDays2(
    vpnms::PagedIpUseInfoStruct& _return, const vpnms::UserVerificationDataPacket& userVerify,
    const int32_t /*days*/, const int32_t /*pageRowsNum*/, const int32_t /*pageIndex*/,
    const int8_t /*searchZone*/) {
    _return.ReturnCode = NotOffered("GetMyUseIpInfoListInRecentlyDays2", &userVerify);
}

// The clock is not read. The time fields are left alone, and a caller that skips ReturnCode would
// take their defaults for a time.
void ServiceHandler::GetServerTime(vpnms::ReturnTimeInfoStruct& _return,
                                   const vpnms::UserVerificationDataPacket& userVerify) {
    _return.ReturnCode = NotOffered("GetServerTime", &userVerify);
}

// Leaves the amounts in the reply unset, which must not be read as no traffic left.
void ServiceHandler::GetRemainTrafficInfo(vpnms::ReturnTrafficInfoStruct& _return,
                                          const vpnms::UserVerificationDataPacket& userVerify) {
    _return.ReturnCode = NotOffered("GetRemainTrafficInfo", &userVerify);
}

// Shares its reply struct with GetRemainTrafficInfo, but the reported amounts do not change what
// that method answers.
void ServiceHandler::ReportTrafficUsage(vpnms::ReturnTrafficInfoStruct& _return,
                                        const vpnms::UserVerificationDataPacket& userVerify,
                                        const double /*upload*/, const double /*download*/) {
    _return.ReturnCode = NotOffered("ReportTrafficUsage", &userVerify);
}

// Same reply struct as GetServerTime with the same caution: the code, and not the time fields,
// tells the outcome.
void ServiceHandler::GetLeftTimeInfo(vpnms::ReturnTimeInfoStruct& _return,
                                     const vpnms::UserVerificationDataPacket& userVerify) {
    _return.ReturnCode = NotOffered("GetLeftTimeInfo", &userVerify);
}

// Since logins reported by servers are refused above, no log is kept here to page through.
void ServiceHandler::GetTimeUserLoginedVpnServerLogList(
    vpnms::PagedUserLoginedVpnServerLogInfoStruct& _return,
    const vpnms::UserVerificationDataPacket& userVerify, const int32_t /*pageRowsNum*/,
    const int32_t /*pageIndex*/, const int32_t /*intervalDays*/) {
    _return.ReturnCode = NotOffered("GetTimeUserLoginedVpnServerLogList", &userVerify);
}

// The refusal does not depend on what the user has bought, so it is not the same as an empty
// purchase list.
void ServiceHandler::GetMyPurchasedVpnServerPcDisplayInfoList(
    vpnms::PagedVpnServerPcDisplayInfoStruct& _return,
    const vpnms::UserVerificationDataPacket& userVerify, const int32_t /*pageRowsNum*/,
    const int32_t /*pageIndex*/) {
    _return.ReturnCode = NotOffered("GetMyPurchasedVpnServerPcDisplayInfoList", &userVerify);
}

// Kept apart from the method above by its name and reply type; a fault set for one leaves the
// other as it is.
void ServiceHandler::GetMyPurchasedVpnServerPcSimpleDisplayInfoList(
    vpnms::PagedVpnServerPcSimpleDisplayInfoStruct& _return,
    const vpnms::UserVerificationDataPacket& userVerify, const int32_t /*pageRowsNum*/,
    const int32_t /*pageIndex*/) {
    _return.ReturnCode = NotOffered("GetMyPurchasedVpnServerPcSimpleDisplayInfoList", &userVerify);
}

// Province and city are ignored, so empty names are no special case.
void ServiceHandler::GetAgencyPurchasedVpnServerInfo(
    vpnms::ReturnVpnServerInfoStruct& _return, const vpnms::UserVerificationDataPacket& userVerify,
    const std::string& /*province*/, const std::string& /*city*/) {
    _return.ReturnCode = NotOffered("GetAgencyPurchasedVpnServerInfo", &userVerify);
}

// linkNumberType does not select anything, and a value outside the expected range gets the same
// code.
void ServiceHandler::GetMyLinkNumberDetailInfoByID(
    vpnms::UserLinkNumberDetailInfoStruct& _return,
    const vpnms::UserVerificationDataPacket& userVerify, const int8_t /*linkNumberType*/) {
    _return.ReturnCode = NotOffered("GetMyLinkNumberDetailInfoByID", &userVerify);
}

// No address is reserved or handed out, so calling it again has no cost for other users.
void ServiceHandler::GetDedicatedVpnServerIpByConditions(
    vpnms::ReturnVpnServerPcDisplayInfoStruct& _return,
    const vpnms::UserVerificationDataPacket& userVerify, const std::string& /*province*/,
    const std::string& /*city*/) {
    _return.ReturnCode = NotOffered("GetDedicatedVpnServerIpByConditions", &userVerify);
}

// The one method here that answers with a bare list. Like the bare strings at the top it has no
// room for a code, so even a refused packet shows only as no entries.
void ServiceHandler::GetAllVpnServerDeviceIdList(
    std::vector<std::string>& _return, const vpnms::UserVerificationDataPacket& userVerify) {
    // Removes whatever the vector held on entry, as leftover IDs would look like a real answer.
    _return.clear();
    // Made for the fault, the packet check and the log line; the code itself is dropped.
    NotOffered("GetAllVpnServerDeviceIdList", &userVerify);
}

}  // namespace orvalen::devserver
