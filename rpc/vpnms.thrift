// The management server's interface: every record and method of VpnManagerMainServer.
//
// Ids, types and presence are what the server speaks and must not change. Presence:
// "required" fields fail a read when missing, "optional" fields are written only when set,
// fields without a keyword are always written and keep their default when missing.
// Fields named AttrN (N = the field id) are carried but not used by the client.

namespace cpp vpnms

// ---------------------------------------------------------------------------------------------
// Records the client writes
// ---------------------------------------------------------------------------------------------

// The caller's identity, argument 1 of every method from GetUserInfo on; built afresh per call.
struct UserVerificationDataPacket {
  1: required string UserID
  2: required string SessionIDSaltMD5
  3: required string Salt
  4: optional string ProcessID
  5: optional string LinkMode
}

struct UserLoginInfoStruct {
  1: string UserName
  2: string PasswordSaltMd5
  3: string Salt
  4: i8 LinkMode
  5: bool ForceLogin
  6: i8 DeviceType
  7: optional string DeviceName
  8: optional string SoftVersion
  9: optional string CheckResource
  10: optional string ProcPassword
  11: optional string LimitAgencyName
}

struct UserNoLinkLoginInfoStruct {
  1: string UserName
  2: string PasswordSaltMd5
  3: string Salt
  4: i8 DeviceType
  5: optional string DeviceName
  6: optional string SoftVersion
  7: optional string ProcPassword
  8: optional string LimitAgencyName
}

// The byte conditions use -1 for "no condition".
struct FilterVpnServerListConditionStruct {
  1: string Country
  2: string Province
  3: string City
  4: i8 ServerTypeID
  5: i8 SupportOpenvpn
  6: i8 IsL2tpProxy
  7: i8 IsIdleStatus
  8: i8 BePurchasedStatus
  9: i8 IsAssignedInfo
  10: optional string SupportIOS
}

struct UserRegisterInfoStruct {
  1: required string UserName
  2: required string PasswordMd5
  3: required string UserNamePassMd5
  4: required string PasswordMd4
  5: required string Email
  6: optional string Referrer
  7: optional string PhoneNumber
  8: optional string QQ
  9: optional string Address
  10: optional string RegisterIP
  11: required i8 SoftType
  12: optional string AgencyName
  13: optional string AssignUserType
  14: optional string AssignVipExpireDays
  15: optional string ProcPassword
  16: optional string RegisterDeviceType
  17: optional string CanUseBianJiDays
}

// Not interchangeable with VpnServerReportInfoStruct2: fields 12 to 16 differ in type and presence.
struct VpnServerReportInfoStruct {
  1: i8 TypeID
  2: string Protocols
  3: string MacAddress
  4: string HDSerialNumber
  5: bool UseTransit
  6: string TransitIP
  7: string HubName
  8: i32 TransitDelay
  9: string OpenvpnCa
  10: string OpenvpnCert
  11: string OpenvpnKey
  12: optional string IsL2tpProxy
  13: optional string L2tpTransIP
  14: optional string SeVpnPort
  15: optional string OpenVpnPort
  16: optional string ServerVersion
}

struct VpnServerReportInfoStruct2 {
  1: i8 TypeID
  2: string Protocols
  3: string MacAddress
  4: string HDSerialNumber
  5: bool UseTransit
  6: string TransitIP
  7: string HubName
  8: i32 TransitDelay
  9: string OpenvpnCa
  10: string OpenvpnCert
  11: string OpenvpnKey
  12: bool IsL2tpProxy
  13: string L2tpTransIP
  14: i32 SeVpnPort
  15: i32 OpenVpnPort
  16: i32 ServerVersion
  17: i32 Socks5Port
  18: i32 HttpPort
  19: i32 SSPort
  20: string SecretKey
  21: bool SupportIOS
  22: optional string AdditionalParam
}

struct TransitServerReportInfoStruct {
  1: string MacAddress
  2: string HDSerialNumber
  3: optional string Protocols
  4: optional string TransitIP
}

// SupportIOS is a byte here but an optional string in FilterVpnServerListConditionStruct.
struct FilterGetCityInfoListConditionStruct {
  1: string Province
  2: i8 SupportIOS
}

// ---------------------------------------------------------------------------------------------
// Records the server writes (ReturnCode: 0 is success, anything else the server's failure code)
// ---------------------------------------------------------------------------------------------

struct UserLoginReturnStruct {
  1: required i8 ReturnCode
  2: required string UserID
  3: required string SessionID
  4: string ProcessID
  5: string LinkMode
  6: string Attr6
  7: string Attr7
}

// The account as the server sees it. LeftTime is in milliseconds.
struct VpnUserInfoStruct {
  1: string Attr1
  2: string UserName
  3: bool Attr3
  4: string Attr4
  5: bool Attr5
  6: i8 Attr6
  7: i8 Attr7
  8: string Attr8
  9: string Attr9
  10: string UserTypeName
  11: i32 Attr11
  12: i8 Attr12
  13: i32 Attr13
  14: string Attr14
  15: string Attr15
  16: string Attr16
  17: string Attr17
  18: i64 Attr18
  19: string Attr19
  20: double RemainTraffic
  21: i64 Attr21
  22: i64 LeftTime
  23: i64 Attr23
  24: i64 Attr24
  25: i64 Attr25
  26: string Attr26
  27: string Attr27
  28: string Attr28
  29: i32 Attr29
  30: i32 Attr30
  31: double Attr31
  32: i8 UserLevel
  33: string Attr33
  34: string Attr34
  35: string Attr35
  36: string Attr36
  37: string Attr37
  38: string Attr38
  39: string Attr39
  40: string Attr40
  41: string Attr41
  42: string Attr42
  43: string Attr43
  44: string Attr44
  45: string Attr45
}

struct ReturnVpnUserInfoStruct {
  1: required i8 ReturnCode
  2: VpnUserInfoStruct UserInfo
}

struct VpnClientSoftVersionInfoStruct {
  1: i8 ReturnCode
  2: i32 VersionNumber
  3: string Attr3
  4: string DownloadUrl
  5: i32 Attr5
  6: i64 Attr6
}

// Parallel lists: entry i of each list describes the same region or city.
struct ReturnStringListStruct {
  1: required i8 ReturnCode
  2: list<string> NameList
  3: list<i32> Attr3
  4: list<i32> Attr4
  5: list<string> Attr5
  6: list<i32> Attr6
  7: list<string> ShowNameList
}

// One line (server) in full.
struct VpnServerInfoStruct {
  1: string Attr1
  2: string RegionName
  3: string IP
  4: string DisplayIP
  5: string TypeName
  6: string Attr6
  7: string Attr7
  8: string Attr8
  9: i32 Attr9
  10: i32 Attr10
  11: i32 Attr11
  12: i32 Attr12
  13: string Protocols
  14: string Attr14
  15: i64 Attr15
  16: i32 Attr16
  17: string Attr17
  18: i64 Attr18
  19: i8 Attr19
  20: i64 Attr20
  21: bool IsL2tpProxy
  22: string L2tpTransIP
  23: string L2tpTransKey
  24: i32 Attr24
  25: i64 Attr25
  26: bool Attr26
  27: string Attr27
  28: string Attr28
  29: string Attr29
  30: string Attr30
  31: string Attr31
  32: string Attr32
  33: string Attr33
  34: string Attr34
  35: string Attr35
  36: string Attr36
  37: string Attr37
  38: string Attr38
  39: string Attr39
  40: string Attr40
  41: string Attr41
  42: string Attr42
  43: string Attr43
  44: string Attr44
  45: string Attr45
  46: string Attr46
  47: string Attr47
  48: string Attr48
  49: string Attr49
  50: string Attr50
  51: string Attr51
  52: string Attr52
  53: string Attr53
}

struct PagedVpnServerInfoStruct {
  1: required i8 ReturnCode
  2: required i32 Attr2
  3: required bool Attr3
  4: required bool HasNextPage
  5: required i32 Attr5
  6: list<VpnServerInfoStruct> ServerList
}

// The record a line is dialed from.
struct VpnServerPcDisplayInfoStruct {
  1: string Attr1
  2: string RegionName
  3: string Attr3
  4: string TypeName
  5: string IP
  6: string Attr6
  7: string Attr7
  8: string Attr8
  9: i32 Attr9
  10: i32 Attr10
  11: string Protocols
  12: string Attr12
  13: i64 Attr13
  14: i32 Attr14
  15: bool IsL2tpProxy
  16: string L2tpTransIP
  17: string L2tpTransKey
  18: i64 Attr18
  19: string Attr19
  20: string Attr20
  21: string Attr21
  22: string Attr22
  23: string Attr23
  24: string Attr24
  25: string Attr25
  26: string Attr26
  27: string Attr27
  28: string Attr28
  29: string Attr29
  30: string Attr30
  31: string Attr31
  32: string Attr32
  33: string Attr33
  34: string Attr34
}

struct TransitionIpPcDisplayResultStruct {
  1: required i8 ReturnCode
  2: required bool Attr2
  3: VpnServerPcDisplayInfoStruct ServerInfo
}

struct IpStatisticsInfoStruct {
  1: required string IP
  2: required i32 TodayAppearCount
  3: required i32 UsedUserCount
  4: required i32 MyUseCount
  5: string Attr5
}

struct ReturnIpStatisticsInfoStruct {
  1: required i8 ReturnCode
  2: IpStatisticsInfoStruct StatisticsInfo
}

struct ReturnStringStruct {
  1: required i8 ReturnCode
  2: string Value
}

struct ServerReportReturnStruct {
  1: required i8 ReturnCode
  2: string Attr2
  3: string Attr3
}

struct ReturnClientVersionInfoStruct {
  1: required i8 ReturnCode
  2: required i32 VersionNumber
  3: required string Attr3
  4: required string DownloadUrl
  5: string Attr5
  6: string Attr6
  7: string Attr7
}

struct ReturnTrafficInfoStruct {
  1: required i8 ReturnCode
  2: required i8 Attr2
  3: required double RemainTraffic
  4: required i8 Attr4
}

struct ReturnTimeInfoStruct {
  1: required i8 ReturnCode
  2: required i64 TimeValue
}

struct ReturnIpListStruct {
  1: required i8 ReturnCode
  2: list<string> IpList
}

struct ReturnVpnServerInfoStruct {
  1: required i8 ReturnCode
  2: VpnServerInfoStruct ServerInfo
}

struct ReturnVpnServerPcDisplayInfoListStruct {
  1: required i8 ReturnCode
  2: list<VpnServerPcDisplayInfoStruct> ServerList
}

struct ReturnVpnServerPcDisplayInfoStruct {
  1: required i8 ReturnCode
  2: VpnServerPcDisplayInfoStruct ServerInfo
}

struct PagedVpnServerPcDisplayInfoStruct {
  1: required i8 ReturnCode
  2: required i32 Attr2
  3: required bool Attr3
  4: required bool HasNextPage
  5: required i32 Attr5
  6: list<VpnServerPcDisplayInfoStruct> ServerList
}

struct VpnServerPcSimpleDisplayInfoStruct {
  1: string Attr1
  2: string Attr2
  3: i8 Attr3
  4: string Attr4
  5: i32 Attr5
  6: i32 Attr6
  7: i64 Attr7
  8: i64 Attr8
  9: i8 Attr9
  10: double Attr10
  11: bool Attr11
  12: string Attr12
}

struct PagedVpnServerPcSimpleDisplayInfoStruct {
  1: required i8 ReturnCode
  2: required i32 Attr2
  3: required bool Attr3
  4: required bool HasNextPage
  5: required i32 Attr5
  6: list<VpnServerPcSimpleDisplayInfoStruct> ServerList
}

struct TransitServerInfoStruct {
  1: string Attr1
  2: string Attr2
  3: string Attr3
  4: i32 Attr4
  5: i32 Attr5
  6: string Attr6
  7: i32 Attr7
  8: i32 Attr8
  9: i32 Attr9
  10: i64 Attr10
  11: string Attr11
  12: string Attr12
  13: string Attr13
  14: string Attr14
}

// Unlike the other paged replies only field 5 is required.
struct PagedTransitServerInfoStruct {
  1: i8 ReturnCode
  2: i32 Attr2
  3: bool Attr3
  4: bool HasNextPage
  5: required i32 Attr5
  6: list<TransitServerInfoStruct> ServerList
}

struct ReturnTransitServerInfoStruct {
  1: required i8 ReturnCode
  2: TransitServerInfoStruct ServerInfo
}

struct ReturnIpStatisticsInfoListStruct {
  1: required i8 ReturnCode
  2: list<IpStatisticsInfoStruct> StatisticsInfoList
}

struct IpUseInfoStruct {
  1: required string IP
  2: required i64 Attr2
  3: required string Attr3
}

struct PagedIpUseInfoStruct {
  1: required i8 ReturnCode
  2: required i32 Attr2
  3: required bool Attr3
  4: required bool HasNextPage
  5: list<IpUseInfoStruct> IpUseList
  6: string Attr6
}

struct UserLoginedVpnServerLogInfoStruct {
  1: string Attr1
  2: string Attr2
  3: string Attr3
  4: string Attr4
  5: string Attr5
  6: i64 Attr6
  7: i64 Attr7
  8: bool Attr8
}

struct PagedUserLoginedVpnServerLogInfoStruct {
  1: required i8 ReturnCode
  2: required i32 Attr2
  3: required bool Attr3
  4: required bool HasNextPage
  5: required i32 Attr5
  6: list<UserLoginedVpnServerLogInfoStruct> LogList
}

struct VpnBriefUserInfoStruct {
  1: string Attr1
  2: string Attr2
  3: i32 Attr3
  4: i32 Attr4
  5: double Attr5
  6: i64 Attr6
  7: string Attr7
}

struct ReturnVpnBriefUserInfoStruct {
  1: required i8 ReturnCode
  2: VpnBriefUserInfoStruct UserInfo
}

struct UserLinkNumberItemInfoStruct {
  1: string Attr1
  2: string Attr2
  3: i64 Attr3
}

struct UserLinkNumberDetailInfoStruct {
  1: required i8 ReturnCode
  2: string Attr2
  3: string Attr3
  4: string Attr4
  5: list<UserLinkNumberItemInfoStruct> ItemList
}

struct VpnServerPcSimplestCutInfoStruct {
  1: string Attr1
  2: string Attr2
  3: i8 Attr3
  4: string Attr4
  5: i32 Attr5
  6: i32 Attr6
  7: string Attr7
}

struct ReturnVpnServerPcSimplestCutInfoListStruct {
  1: required i8 ReturnCode
  2: list<VpnServerPcSimplestCutInfoStruct> ServerList
}

// ---------------------------------------------------------------------------------------------
// The service. No method declares an exception; failures travel as ReturnCode or byte results.
// ---------------------------------------------------------------------------------------------

service VpnManagerMainServer {
  string GetConnectionIP()
  ReturnStringStruct GetCompanyDomain(1: i8 companyID)
  VpnClientSoftVersionInfoStruct GetVpnClientSoftNewestVersionInfo(1: i8 clientSoftType)
  ReturnClientVersionInfoStruct GetClientNewestVersion()
  string GetRegionNameByCode(1: i32 provinceCode, 2: i32 cityCode)
  string GetRegionCodeByName(1: string provinceName, 2: string cityName)
  i8 IsUserNameExist(1: string userName)
  i8 UserRegister(1: string userName, 2: string passwordMd5, 3: string userNamePassMd5,
                    4: string passwordMd4, 5: string email, 6: string phoneNumber, 7: string qq,
                    8: string address)
  i8 RegisterUserByInfoStruct(1: UserRegisterInfoStruct userRegisterInfo)
  i8 VerifyUserRegisterInfoStruct(1: UserRegisterInfoStruct userRegisterInfo)
  UserLoginReturnStruct UserLoginWithoutLink(1: UserNoLinkLoginInfoStruct userLoginInfo)
  UserLoginReturnStruct UserLoginWithLinkInfo(1: UserLoginInfoStruct userLoginInfo)
  ReturnVpnUserInfoStruct GetUserInfo(1: UserVerificationDataPacket userVerify)
  i8 UpdateUserInfo(1: UserVerificationDataPacket userVerify, 2: string phoneNumber,
                      3: string qq, 4: string address)
  i8 UserChangePassword2(1: UserVerificationDataPacket userVerify, 2: string passwordSaltMd5,
                           3: string salt, 4: string newPasswordMd5, 5: string newUserNamePassMd5,
                           6: string newPasswordMd4, 7: string newProcPassword)
  ReturnStringStruct GetAndCheckUserPasswordMd4(1: UserVerificationDataPacket userVerify,
                                                2: string userName, 3: i8 serverType,
                                                4: bool checkUserResource)
  ReturnStringStruct GetAndCheckUserNamePasswordMd5(1: UserVerificationDataPacket userVerify,
                                                    2: string userName, 3: i8 serverType,
                                                    4: bool checkUserResource)
  ReturnStringStruct GetAndCheckUserPasswordMd5(1: UserVerificationDataPacket userVerify,
                                                2: string userName)
  ReturnStringStruct GetAndCheckUserProclaimedPassword(1: UserVerificationDataPacket userVerify,
                                                       2: string userName)
  i8 UserLogout(1: UserVerificationDataPacket userVerify)
  i8 ActivateUserHeartbeat(1: UserVerificationDataPacket userVerify)
  ReturnStringListStruct GetAllCountries(1: UserVerificationDataPacket userVerify)
  ReturnStringListStruct GetRegionsInCountry(1: UserVerificationDataPacket userVerify,
                                             2: string country)
  ReturnStringListStruct GetCitysInProvince(1: UserVerificationDataPacket userVerify,
                                            2: string province)
  ReturnStringListStruct GetCitysInProvinceByFilterConditions(
      1: UserVerificationDataPacket userVerify,
      2: FilterGetCityInfoListConditionStruct filterConditions)
  ReturnVpnServerPcDisplayInfoStruct GetVpnServerPcDisplayInfoByDeviceID(
      1: UserVerificationDataPacket userVerify, 2: string deviceID)
  ServerReportReturnStruct ReportTransitServerInfo(
      1: UserVerificationDataPacket userVerify,
      2: TransitServerReportInfoStruct transitServerInfo)
  PagedTransitServerInfoStruct GetAllTransitServerList(1: UserVerificationDataPacket userVerify,
                                                       2: i32 pageRowsNum, 3: i32 pageIndex)
  ReturnTransitServerInfoStruct GetMyReportedTransitServerInfoWithIP(
      1: UserVerificationDataPacket userVerify, 2: string ip)
  i8 ReportTransitServerBandwidthInfo(1: UserVerificationDataPacket userVerify,
                                        2: string serverID, 3: i32 upBandwidth,
                                        4: i32 downBandwidth)
  ReturnStringStruct ReportUserLoginTransitServer(1: UserVerificationDataPacket userVerify,
                                                  2: string transitServerID,
                                                  3: string loginUserName, 4: string ip)
  i8 ReportUserLogoutTransitServer(1: UserVerificationDataPacket userVerify, 2: string logID,
                                     3: string logoutUserName)
  ServerReportReturnStruct ActivateTransitServerHeartbeat(1: UserVerificationDataPacket userVerify,
                                                          2: string transitServerID)
  ReturnVpnBriefUserInfoStruct GetVpnBriefUserInfoByUserName(
      1: UserVerificationDataPacket userVerify, 2: string userName)
  ServerReportReturnStruct ReportVpnServerInfo(1: UserVerificationDataPacket userVerify,
                                               2: VpnServerReportInfoStruct vpnServerInfo)
  ServerReportReturnStruct ReportVpnServerInfo2(1: UserVerificationDataPacket userVerify,
                                                2: VpnServerReportInfoStruct2 vpnServerInfo)
  ReturnVpnServerPcDisplayInfoStruct GetMyReportedVpnServerPcDisplayInfoWithIP(
      1: UserVerificationDataPacket userVerify, 2: string ip)
  i8 ReportVpnServerBandwidthInfo(1: UserVerificationDataPacket userVerify, 2: string serverID,
                                    3: i32 upBandwidth, 4: i32 downBandwidth)
  ReturnStringStruct ReportUserLoginVpnServer(1: UserVerificationDataPacket userVerify,
                                              2: string serverID, 3: string loginUserName,
                                              4: string loginIP)
  i8 ReportUserLogoutVpnServer(1: UserVerificationDataPacket userVerify, 2: string logID,
                                 3: string logoutUserName)
  ServerReportReturnStruct ActivateVpnServerHeartbeat(1: UserVerificationDataPacket userVerify,
                                                      2: string serverID)
  ReturnTrafficInfoStruct VpnServerReportTrafficUsage(1: UserVerificationDataPacket userVerify,
                                                      2: string userName, 3: double upload,
                                                      4: double download)
  ReturnTrafficInfoStruct VpnServerReportUserTrafficUsage(1: UserVerificationDataPacket userVerify,
                                                          2: string userName, 3: i8 linkMode,
                                                          4: double upload, 5: double download)
  i8 VpnServerReportDialStatus(1: UserVerificationDataPacket userVerify, 2: string serverID,
                                 3: i8 dialStatus)
  ReturnVpnServerPcDisplayInfoListStruct GetVpnServerPcDisplayInfoListByFilterConditions(
      1: UserVerificationDataPacket userVerify,
      2: FilterVpnServerListConditionStruct filterConditions)
  PagedVpnServerPcDisplayInfoStruct GetPagedVpnServerPcDisplayInfoListByFilterConditions(
      1: UserVerificationDataPacket userVerify, 2: i32 pageRowsNum, 3: i32 pageIndex,
      4: FilterVpnServerListConditionStruct filterConditions)
  PagedVpnServerPcSimpleDisplayInfoStruct GetPagedVpnServerPcSimpleDisplayInfoListByFilterConditions(
      1: UserVerificationDataPacket userVerify, 2: i32 pageRowsNum, 3: i32 pageIndex,
      4: FilterVpnServerListConditionStruct filterConditions)
  PagedVpnServerInfoStruct GetInlandStaticVpnServerListByFilterConditions(
      1: UserVerificationDataPacket userVerify, 2: i32 pageRowsNum, 3: i32 pageIndex,
      4: FilterVpnServerListConditionStruct filterConditions)
  ReturnVpnServerPcSimplestCutInfoListStruct GetAllVpnServerPcSimplestCutInfoList(
      1: UserVerificationDataPacket userVerify)
  ReturnVpnServerPcDisplayInfoListStruct GetVpnServerPcDisplayInfoListByHubName(
      1: UserVerificationDataPacket userVerify, 2: string hubName)
  i8 IsIpReportedInRecentlyDays(1: UserVerificationDataPacket userVerify, 2: i32 days)
  ReturnIpListStruct IsIpsUsedInRecentlyDays2(1: UserVerificationDataPacket userVerify,
                                              2: list<string> checkIps, 3: i32 days,
                                              4: i8 searchZone)
  ReturnIpStatisticsInfoStruct GetIpStatisticsInfo2(1: UserVerificationDataPacket userVerify,
                                                    2: string ip, 3: i8 searchZone)
  ReturnIpStatisticsInfoListStruct GetIpStatisticsInfoList(1: UserVerificationDataPacket userVerify,
                                                           2: string ip)
  PagedIpUseInfoStruct GetMyUseIpInfoListInRecentlyDays2(1: UserVerificationDataPacket userVerify,
                                                         2: i32 days, 3: i32 pageRowsNum,
                                                         4: i32 pageIndex, 5: i8 searchZone)
  ReturnTimeInfoStruct GetServerTime(1: UserVerificationDataPacket userVerify)
  ReturnTrafficInfoStruct GetRemainTrafficInfo(1: UserVerificationDataPacket userVerify)
  ReturnTrafficInfoStruct ReportTrafficUsage(1: UserVerificationDataPacket userVerify,
                                             2: double upload, 3: double download)
  ReturnTimeInfoStruct GetLeftTimeInfo(1: UserVerificationDataPacket userVerify)
  PagedUserLoginedVpnServerLogInfoStruct GetTimeUserLoginedVpnServerLogList(
      1: UserVerificationDataPacket userVerify, 2: i32 pageRowsNum, 3: i32 pageIndex,
      4: i32 intervalDays)
  TransitionIpPcDisplayResultStruct GetMixedDialBestConnectServerInfoInRegion(
      1: UserVerificationDataPacket userVerify, 2: string province, 3: string city)
  PagedVpnServerPcDisplayInfoStruct GetMyPurchasedVpnServerPcDisplayInfoList(
      1: UserVerificationDataPacket userVerify, 2: i32 pageRowsNum, 3: i32 pageIndex)
  PagedVpnServerPcSimpleDisplayInfoStruct GetMyPurchasedVpnServerPcSimpleDisplayInfoList(
      1: UserVerificationDataPacket userVerify, 2: i32 pageRowsNum, 3: i32 pageIndex)
  ReturnVpnServerInfoStruct GetAgencyPurchasedVpnServerInfo(1: UserVerificationDataPacket userVerify,
                                                            2: string province, 3: string city)
  UserLinkNumberDetailInfoStruct GetMyLinkNumberDetailInfoByID(
      1: UserVerificationDataPacket userVerify, 2: i8 linkNumberType)
  ReturnVpnServerPcDisplayInfoStruct GetDedicatedVpnServerIpByConditions(
      1: UserVerificationDataPacket userVerify, 2: string province, 3: string city)
  list<string> GetAllVpnServerDeviceIdList(1: UserVerificationDataPacket userVerify)
}
