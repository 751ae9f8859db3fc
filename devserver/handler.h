/*
 * Answers the VPN manager's Thrift service for a single client connection. A served call opens
 * with Begin, which applies any fault set for the method and checks the caller's packet: code 0
 * lets the work go on, another code becomes the answer. Finish then logs the answer. Methods that
 * are not offered go through NotOffered instead. The object keeps no session, so callers identify
 * themselves with a packet on the calls that need one, and what must outlive a call belongs in the
 * shared ServiceState.
 */
#pragma once

// The service as this server answers it, one object per connection (so a fault can close its
// own connection); everything shared lives in ServiceState.

#include <memory>
#include <optional>
#include <string>

#include <thrift/transport/TTransport.h>

#include "VpnManagerMainServer.h"
#include "devserver/service_state.h"

namespace orvalen::devserver {

// The base is the abstract interface Thrift generates from the service definition, with pure
// virtual methods. Leaving one out would make this class abstract and stop it from being created,
// so even methods nobody calls need a body. Make a new object for each connection: one object
// shared by several clients would mix up their connection_ and closed_. Thrift hands strings,
// lists and structs back through _return and plain numbers as the return value, which explains the
// two shapes of method below.
class ServiceHandler : public vpnms::VpnManagerMainServerIf {
  public:
    // The state is the one object common to the handlers of all connections. The connection must
    // be the transport this handler's own client talks over, because a fault closes whatever was
    // passed here.
    ServiceHandler(std::shared_ptr<ServiceState> state,
                   std::shared_ptr<apache::thrift::transport::TTransport> connection);

    // The methods the client calls.
    void GetVpnClientSoftNewestVersionInfo(vpnms::VpnClientSoftVersionInfoStruct& _return,
                                           const int8_t clientSoftType) override;
    // Before a login there is no packet to check, so the two login methods receive the user's
    // details instead. The private Login is there for the work they have in common and takes
    // withLink to tell them apart.
    void UserLoginWithoutLink(vpnms::UserLoginReturnStruct& _return,
                              const vpnms::UserNoLinkLoginInfoStruct& userLoginInfo) override;
    // Thrift has no overloading, so a login with a different struct needs a method name of its
    // own, and with it can have a fault of its own.
    void UserLoginWithLinkInfo(vpnms::UserLoginReturnStruct& _return,
                               const vpnms::UserLoginInfoStruct& userLoginInfo) override;
    // The packet identifies the caller from here on. It has to come with the call because no
    // member of this class remembers a login, not even one made over the same connection.
    void GetUserInfo(vpnms::ReturnVpnUserInfoStruct& _return,
                     const vpnms::UserVerificationDataPacket& userVerify) override;
    // Without a _return struct the int8_t is the whole answer, so a refused packet or a fault can
    // show only as this number. The same holds for ActivateUserHeartbeat below.
    int8_t UserLogout(const vpnms::UserVerificationDataPacket& userVerify) override;
    int8_t ActivateUserHeartbeat(const vpnms::UserVerificationDataPacket& userVerify) override;
    // List and code travel together in the struct. A reader has to look at ReturnCode first, since
    // an empty list alone does not say whether the call failed or found nothing.
    void GetRegionsInCountry(vpnms::ReturnStringListStruct& _return,
                             const vpnms::UserVerificationDataPacket& userVerify,
                             const std::string& country) override;
    void GetCitysInProvince(vpnms::ReturnStringListStruct& _return,
                            const vpnms::UserVerificationDataPacket& userVerify,
                            const std::string& province) override;
    // Rows per page come before the page index. Both are int32_t, so a swap compiles unnoticed:
    // meant as 20 rows of page 3, the swapped pair asks for 3 rows of page 20.
    void GetInlandStaticVpnServerListByFilterConditions(
        vpnms::PagedVpnServerInfoStruct& _return,
        const vpnms::UserVerificationDataPacket& userVerify, const int32_t pageRowsNum,
        const int32_t pageIndex,
        const vpnms::FilterVpnServerListConditionStruct& filterConditions) override;
    // Not to be confused with GetIpStatisticsInfoList further down, which also takes an address
    // but belongs to the methods that are not offered.
    void GetIpStatisticsInfo2(vpnms::ReturnIpStatisticsInfoStruct& _return,
                              const vpnms::UserVerificationDataPacket& userVerify,
                              const std::string& ip, const int8_t searchZone) override;
    // The province comes before the city, as in the other methods that take both. They are
    // neighbouring strings, so the compiler would not notice them the wrong way round.
    void GetMixedDialBestConnectServerInfoInRegion(
        vpnms::TransitionIpPcDisplayResultStruct& _return,
        const vpnms::UserVerificationDataPacket& userVerify, const std::string& province,
        const std::string& city) override;

    // The methods the client never calls: a failure code, an empty text or an empty list.
    void GetConnectionIP(std::string& _return) override;
    // The text comes wrapped in a struct, which leaves room for a failure code. GetConnectionIP
    // above returns a bare string and has no such place.
    void GetCompanyDomain(vpnms::ReturnStringStruct& _return, const int8_t companyID) override;
    void GetClientNewestVersion(vpnms::ReturnClientVersionInfoStruct& _return) override;
    // A refusal can reach the client only as empty text here and in GetRegionCodeByName, as a bare
    // string carries no code.
    void GetRegionNameByCode(std::string& _return, const int32_t provinceCode,
                             const int32_t cityCode) override;
    void GetRegionCodeByName(std::string& _return, const std::string& provinceName,
                             const std::string& cityName) override;
    // As with the other int8_t methods here, the number is the code of the refusal and says
    // nothing about whether the name is taken.
    int8_t IsUserNameExist(const std::string& userName) override;
    // Eight strings in a row: two of them in the wrong order would still compile, so keep the
    // order of the service definition.
    int8_t UserRegister(const std::string& userName, const std::string& passwordMd5,
                        const std::string& userNamePassMd5, const std::string& passwordMd4,
                        const std::string& email, const std::string& phoneNumber,
                        const std::string& qq, const std::string& address) override;
    int8_t RegisterUserByInfoStruct(const vpnms::UserRegisterInfoStruct& userRegisterInfo) override;
    int8_t VerifyUserRegisterInfoStruct(
        const vpnms::UserRegisterInfoStruct& userRegisterInfo) override;
    // Takes a packet, unlike the registration methods above, which are for someone who has no
    // account to prove yet.
    int8_t UpdateUserInfo(const vpnms::UserVerificationDataPacket& userVerify,
                          const std::string& phoneNumber, const std::string& qq,
                          const std::string& address) override;
    int8_t UserChangePassword2(const vpnms::UserVerificationDataPacket& userVerify,
                               const std::string& passwordSaltMd5, const std::string& salt,
                               const std::string& newPasswordMd5,
                               const std::string& newUserNamePassMd5,
                               const std::string& newPasswordMd4,
                               const std::string& newProcPassword) override;
    // The packet speaks for the caller, while userName is a separate argument, so the account
    // asked about can differ from the one that asks.
    void GetAndCheckUserPasswordMd4(vpnms::ReturnStringStruct& _return,
                                    const vpnms::UserVerificationDataPacket& userVerify,
                                    const std::string& userName, const int8_t serverType,
                                    const bool checkUserResource) override;
    void GetAndCheckUserNamePasswordMd5(vpnms::ReturnStringStruct& _return,
                                        const vpnms::UserVerificationDataPacket& userVerify,
                                        const std::string& userName, const int8_t serverType,
                                        const bool checkUserResource) override;
    void GetAndCheckUserPasswordMd5(vpnms::ReturnStringStruct& _return,
                                    const vpnms::UserVerificationDataPacket& userVerify,
                                    const std::string& userName) override;
    void GetAndCheckUserProclaimedPassword(vpnms::ReturnStringStruct& _return,
                                           const vpnms::UserVerificationDataPacket& userVerify,
                                           const std::string& userName) override;
    void GetAllCountries(vpnms::ReturnStringListStruct& _return,
                         const vpnms::UserVerificationDataPacket& userVerify) override;
    void GetCitysInProvinceByFilterConditions(
        vpnms::ReturnStringListStruct& _return, const vpnms::UserVerificationDataPacket& userVerify,
        const vpnms::FilterGetCityInfoListConditionStruct& filterConditions) override;
    void GetVpnServerPcDisplayInfoByDeviceID(vpnms::ReturnVpnServerPcDisplayInfoStruct& _return,
                                             const vpnms::UserVerificationDataPacket& userVerify,
                                             const std::string& deviceID) override;
    // Thrift generates const references for structs, strings and lists and plain values for
    // numbers. An override has to repeat those types exactly; only the const on a by-value
    // parameter is not part of the signature.
    void ReportTransitServerInfo(
        vpnms::ServerReportReturnStruct& _return,
        const vpnms::UserVerificationDataPacket& userVerify,
        const vpnms::TransitServerReportInfoStruct& transitServerInfo) override;
    void GetAllTransitServerList(vpnms::PagedTransitServerInfoStruct& _return,
                                 const vpnms::UserVerificationDataPacket& userVerify,
                                 const int32_t pageRowsNum, const int32_t pageIndex) override;
    void GetMyReportedTransitServerInfoWithIP(vpnms::ReturnTransitServerInfoStruct& _return,
                                              const vpnms::UserVerificationDataPacket& userVerify,
                                              const std::string& ip) override;
    // Upload comes before download, both int32_t, here and in ReportVpnServerBandwidthInfo; a swap
    // would pass the compiler.
    int8_t ReportTransitServerBandwidthInfo(const vpnms::UserVerificationDataPacket& userVerify,
                                            const std::string& serverID, const int32_t upBandwidth,
                                            const int32_t downBandwidth) override;
    void ReportUserLoginTransitServer(vpnms::ReturnStringStruct& _return,
                                      const vpnms::UserVerificationDataPacket& userVerify,
                                      const std::string& transitServerID,
                                      const std::string& loginUserName,
                                      const std::string& ip) override;
    // The matching login report answers with a struct and this one with a bare code, so the pair
    // has to refuse in two different ways.
    int8_t ReportUserLogoutTransitServer(const vpnms::UserVerificationDataPacket& userVerify,
                                         const std::string& logID,
                                         const std::string& logoutUserName) override;
    void ActivateTransitServerHeartbeat(vpnms::ServerReportReturnStruct& _return,
                                        const vpnms::UserVerificationDataPacket& userVerify,
                                        const std::string& transitServerID) override;
    void GetVpnBriefUserInfoByUserName(vpnms::ReturnVpnBriefUserInfoStruct& _return,
                                       const vpnms::UserVerificationDataPacket& userVerify,
                                       const std::string& userName) override;
    void ReportVpnServerInfo(vpnms::ServerReportReturnStruct& _return,
                             const vpnms::UserVerificationDataPacket& userVerify,
                             const vpnms::VpnServerReportInfoStruct& vpnServerInfo) override;
    // The trailing 2 marks a further method with another info struct. It does not replace
    // ReportVpnServerInfo: both names are in the interface and both need an override.
    void ReportVpnServerInfo2(vpnms::ServerReportReturnStruct& _return,
                              const vpnms::UserVerificationDataPacket& userVerify,
                              const vpnms::VpnServerReportInfoStruct2& vpnServerInfo) override;
    void GetMyReportedVpnServerPcDisplayInfoWithIP(
        vpnms::ReturnVpnServerPcDisplayInfoStruct& _return,
        const vpnms::UserVerificationDataPacket& userVerify, const std::string& ip) override;
    int8_t ReportVpnServerBandwidthInfo(const vpnms::UserVerificationDataPacket& userVerify,
                                        const std::string& serverID, const int32_t upBandwidth,
                                        const int32_t downBandwidth) override;
    void ReportUserLoginVpnServer(vpnms::ReturnStringStruct& _return,
                                  const vpnms::UserVerificationDataPacket& userVerify,
                                  const std::string& serverID, const std::string& loginUserName,
                                  const std::string& loginIP) override;
    int8_t ReportUserLogoutVpnServer(const vpnms::UserVerificationDataPacket& userVerify,
                                     const std::string& logID,
                                     const std::string& logoutUserName) override;
    void ActivateVpnServerHeartbeat(vpnms::ServerReportReturnStruct& _return,
                                    const vpnms::UserVerificationDataPacket& userVerify,
                                    const std::string& serverID) override;
    void VpnServerReportTrafficUsage(vpnms::ReturnTrafficInfoStruct& _return,
                                     const vpnms::UserVerificationDataPacket& userVerify,
                                     const std::string& userName, const double upload,
                                     const double download) override;
    // Has linkMode between the user name and the two amounts. Numbers convert to one another
    // silently in C++, so a call written for the method above needs care when it is moved to this
    // one.
    void VpnServerReportUserTrafficUsage(vpnms::ReturnTrafficInfoStruct& _return,
                                         const vpnms::UserVerificationDataPacket& userVerify,
                                         const std::string& userName, const int8_t linkMode,
                                         const double upload, const double download) override;
    int8_t VpnServerReportDialStatus(const vpnms::UserVerificationDataPacket& userVerify,
                                     const std::string& serverID, const int8_t dialStatus) override;
    void GetVpnServerPcDisplayInfoListByFilterConditions(
        vpnms::ReturnVpnServerPcDisplayInfoListStruct& _return,
        const vpnms::UserVerificationDataPacket& userVerify,
        const vpnms::FilterVpnServerListConditionStruct& filterConditions) override;
    // Takes the same filter as the method above but returns a different struct, the paged one, so
    // the two cannot share one reply object.
    void GetPagedVpnServerPcDisplayInfoListByFilterConditions(
        vpnms::PagedVpnServerPcDisplayInfoStruct& _return,
        const vpnms::UserVerificationDataPacket& userVerify, const int32_t pageRowsNum,
        const int32_t pageIndex,
        const vpnms::FilterVpnServerListConditionStruct& filterConditions) override;
    void GetPagedVpnServerPcSimpleDisplayInfoListByFilterConditions(
        vpnms::PagedVpnServerPcSimpleDisplayInfoStruct& _return,
        const vpnms::UserVerificationDataPacket& userVerify, const int32_t pageRowsNum,
        const int32_t pageIndex,
        const vpnms::FilterVpnServerListConditionStruct& filterConditions) override;
    void GetAllVpnServerPcSimplestCutInfoList(
        vpnms::ReturnVpnServerPcSimplestCutInfoListStruct& _return,
        const vpnms::UserVerificationDataPacket& userVerify) override;
    void GetVpnServerPcDisplayInfoListByHubName(
        vpnms::ReturnVpnServerPcDisplayInfoListStruct& _return,
        const vpnms::UserVerificationDataPacket& userVerify, const std::string& hubName) override;
    // A yes or no question and the failure codes share one int8_t, so a caller can tell them apart
    // only by value.
    int8_t IsIpReportedInRecentlyDays(const vpnms::UserVerificationDataPacket& userVerify,
                                      const int32_t days) override;
    void IsIpsUsedInRecentlyDays2(vpnms::ReturnIpListStruct& _return,
                                  const vpnms::UserVerificationDataPacket& userVerify,
                                  const std::vector<std::string>& checkIps, const int32_t days,
                                  const int8_t searchZone) override;
    void GetIpStatisticsInfoList(vpnms::ReturnIpStatisticsInfoListStruct& _return,
                                 const vpnms::UserVerificationDataPacket& userVerify,
                                 const std::string& ip) override;
    // Three int32_t arguments in a row, with the day count first and the paging pair after it.
    void GetMyUseIpInfoListInRecentlyDays2(vpnms::PagedIpUseInfoStruct& _return,
                                           const vpnms::UserVerificationDataPacket& userVerify,
                                           const int32_t days, const int32_t pageRowsNum,
                                           const int32_t pageIndex,
                                           const int8_t searchZone) override;
    void GetServerTime(vpnms::ReturnTimeInfoStruct& _return,
                       const vpnms::UserVerificationDataPacket& userVerify) override;
    void GetRemainTrafficInfo(vpnms::ReturnTrafficInfoStruct& _return,
                              const vpnms::UserVerificationDataPacket& userVerify) override;
    // Has no userName, unlike the two VpnServerReport traffic methods, so the packet alone says
    // whose traffic it is.
    void ReportTrafficUsage(vpnms::ReturnTrafficInfoStruct& _return,
                            const vpnms::UserVerificationDataPacket& userVerify,
                            const double upload, const double download) override;
    void GetLeftTimeInfo(vpnms::ReturnTimeInfoStruct& _return,
                         const vpnms::UserVerificationDataPacket& userVerify) override;
    // Here the day count comes last, after the paging pair, the reverse of
    // GetMyUseIpInfoListInRecentlyDays2. Arguments copied from one to the other would compile and
    // mean something else.
    void GetTimeUserLoginedVpnServerLogList(vpnms::PagedUserLoginedVpnServerLogInfoStruct& _return,
                                            const vpnms::UserVerificationDataPacket& userVerify,
                                            const int32_t pageRowsNum, const int32_t pageIndex,
                                            const int32_t intervalDays) override;
    void GetMyPurchasedVpnServerPcDisplayInfoList(
        vpnms::PagedVpnServerPcDisplayInfoStruct& _return,
        const vpnms::UserVerificationDataPacket& userVerify, const int32_t pageRowsNum,
        const int32_t pageIndex) override;
    void GetMyPurchasedVpnServerPcSimpleDisplayInfoList(
        vpnms::PagedVpnServerPcSimpleDisplayInfoStruct& _return,
        const vpnms::UserVerificationDataPacket& userVerify, const int32_t pageRowsNum,
        const int32_t pageIndex) override;
    void GetAgencyPurchasedVpnServerInfo(vpnms::ReturnVpnServerInfoStruct& _return,
                                         const vpnms::UserVerificationDataPacket& userVerify,
                                         const std::string& province,
                                         const std::string& city) override;
    void GetMyLinkNumberDetailInfoByID(vpnms::UserLinkNumberDetailInfoStruct& _return,
                                       const vpnms::UserVerificationDataPacket& userVerify,
                                       const int8_t linkNumberType) override;
    void GetDedicatedVpnServerIpByConditions(vpnms::ReturnVpnServerPcDisplayInfoStruct& _return,
                                             const vpnms::UserVerificationDataPacket& userVerify,
                                             const std::string& province,
                                             const std::string& city) override;
    // Returns a bare list with no struct around it, so a refusal looks the same to the client as a
    // server with no devices.
    void GetAllVpnServerDeviceIdList(std::vector<std::string>& _return,
                                     const vpnms::UserVerificationDataPacket& userVerify) override;

  private:
    // The start of every call: applies the method's fault (wait, close the connection, or a
    // code to answer instead of serving) and, given a packet, checks it. code 0 means serve.
    struct Start {
        // Starts at 0, so a Start that nobody touched means serve; a fault or a failed check has
        // to set it. It has the int8_t type of the methods that return a bare code, which lets
        // them return it as it is.
        int8_t code = 0;
        // Use it only when code is 0 and a packet was passed: a null packet gives nothing to look
        // a session up by. It is held by value, so it is this call's own object and not a
        // reference into ServiceState.
        Session session;
        // A refused call may have no session, yet its log line still needs a name, hence the
        // fallback to the packet's id.
        std::string user;  // for the log: the session's user name, else the id the packet gave
    };
    // Call it before any other work and look at code before using session. The packet pointer may
    // be null, for methods whose signature has none. The method text selects the fault, so it must
    // be the service's own name for the call; a misspelt one would still compile.
    Start Begin(const char* method, const vpnms::UserVerificationDataPacket* packet);

    // Logs the call's answer.
    void Finish(const char* method, const std::string& user, int code);

    // The answer of a method this server does not offer (or its fault's code), logged.
    int8_t NotOffered(const char* method, const vpnms::UserVerificationDataPacket* packet);

    // The caller passes its own method name, so that the two logins stay distinct in faults and
    // log. The strings stand side by side, as do the two bools, so check their order at each call:
    // withLink true and force false means something else when swapped. The outcome leaves by two
    // ways, the returned number and the reply struct.
    int8_t Login(const char* method, const std::string& userName,
                 const std::string& passwordSaltMd5, const std::string& salt, int8_t linkMode,
                 bool withLink, bool force, vpnms::UserLoginReturnStruct& reply);

    // Shared with the handlers of other connections. This class has no mutex, so guarding against
    // calls that run at the same time has to be done inside ServiceState.
    std::shared_ptr<ServiceState> state_;
    // Shared ownership keeps the transport object alive as long as the handler, so a fault can
    // still reach it while a call runs.
    std::shared_ptr<apache::thrift::transport::TTransport> connection_;
    // It is a member, so it outlives the call that sets it and has to be false again before
    // another call relies on it. Being a plain bool, it also relies on the calls of one connection
    // running one after another.
    bool closed_ = false;  // the call in progress closed its connection
};

}  // namespace orvalen::devserver
