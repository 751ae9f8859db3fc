// The line lists: regions, static lines, the province combo box, the rows of ListOfServers,
// sorting and search.
//
// The fetch tasks build their lists in vectors of their own and swap them into the window's
// under m_mtxLines, so the UI thread never reads a half-built vector; the lock is never held
// while calling the server or a control.

#include <algorithm>
#include <ctime>
#include <utility>

#include "app/text_convert.h"
#include "rpc/manager_client.h"
#include "ui/main_wnd.h"
#include "ui/toolkit/controls.h"
#include "ui/toolkit/list_view.h"

namespace orvalen::ui {

namespace {

std::uint32_t RowSeed() {
    return static_cast<std::uint32_t>(std::time(nullptr));
}

// The first..last range clipped to a vector of size lines.
std::pair<int, int> Clipped(int first, int last, std::size_t size) {
    const int count = static_cast<int>(size);
    return {std::max(first, 0), std::min(last, count - 1)};
}

}  // namespace

// ---- Fetching -----------------------------------------------------------------------------------

void CMainWnd::StartLineFetch(const char* dynamicLabel, const char* staticLabel, bool setHeaders) {
    switch (m_nLineType.load()) {
        case 0:
            if (setHeaders) {
                toolkit::SetText(m_pListHeadOfName, QStringLiteral("地区"));
                toolkit::SetText(m_pListHeadOfInfo, QStringLiteral("类型"));
            }
            SetRunState(RUNNING, L"正在获取动态线路……");
            BeginClassFuncThread(dynamicLabel, &CMainWnd::GetVPNServerRegion);
            break;
        case 1:
            if (setHeaders) {
                toolkit::SetText(m_pListHeadOfName, QStringLiteral("名称"));
                toolkit::SetText(m_pListHeadOfInfo, QStringLiteral("IP"));
            }
            SetRunState(RUNNING, L"正在获取静态线路……");
            BeginClassFuncThread(staticLabel, &CMainWnd::GetStaticVPNServers);
            break;
        default:
            break;
    }
}

void CMainWnd::OnBtnOfRefresh() {
    toolkit::ListRemoveAll(m_pListOfServers);
    toolkit::ComboRemoveAll(m_pComboOfProvince);
    StartLineFetch("[thread]BtnOfRefresh:GetVPNServerRegion",
                   "[thread]BtnOfRefresh:GetStaticVPNServers", false);
}

void CMainWnd::OnLineTypeChanged() {
    toolkit::ComboRemoveAll(m_pComboOfProvince);
    toolkit::ListRemoveAll(m_pListOfServers);
    m_nLineType = toolkit::ComboSelectedIndex(m_pComboOfLineType);
    StartLineFetch("[thread]ComboOfLineType:GetVPNServerRegion",
                   "[thread]ComboOfLineType:GetStaticVPNServers", true);
}

int CMainWnd::GetVPNServerRegion(const char* label) {
    {
        std::lock_guard<std::mutex> lock(m_mtxLines);
        m_vecDynamicLines.clear();
        m_vecProvinces.clear();
    }
    std::vector<ProvinceEntry> provinces;
    std::vector<DynamicLine> lines;
    int code = kCodeCallFailed;
    if (m_pManagerClient != nullptr) {
        ManagerLineSource source(*m_pManagerClient);
        code = FetchDynamicLines(source, provinces, lines);
    }
    {
        std::lock_guard<std::mutex> lock(m_mtxLines);
        m_vecDynamicLines.swap(lines);
        m_vecProvinces.swap(provinces);
    }
    PostMessage(UM_REGIONS_DONE, code, 0);
    return code;
}

int CMainWnd::GetStaticVPNServers(const char* label) {
    {
        std::lock_guard<std::mutex> lock(m_mtxLines);
        m_vecStaticLines.clear();
        m_vecProvinces.clear();
    }
    std::vector<ProvinceEntry> provinces;
    std::vector<vpnms::VpnServerInfoStruct> lines;
    int code = kCodeCallFailed;
    if (m_pManagerClient != nullptr) {
        ManagerLineSource source(*m_pManagerClient);
        code = FetchStaticLines(source, m_nVpnProtocol.load() == 1, provinces, lines);
    }
    {
        std::lock_guard<std::mutex> lock(m_mtxLines);
        m_vecStaticLines.swap(lines);
        m_vecProvinces.swap(provinces);
    }
    PostMessage(UM_STATIC_LINES_DONE, code, 0);
    return code;
}

void CMainWnd::OnGetVPNServerRegionMsg(int code) {
    // The run state stays RUNNING: the controls stay locked until the next fetch ends.
    if (ReportServerError(code, QStringLiteral("获取线路时服务端未知错误！"))) {
        return;
    }
    SetRunState(FINISHED, L"获取动态线路完成！");
    FillProvinceCombo();
}

void CMainWnd::OnGetStaticVPNServersMsg(int code) {
    if (ReportServerError(code, QStringLiteral("获取线路时服务端未知错误！"))) {
        return;
    }
    SetRunState(FINISHED, L"获取静态线路完成！");
    FillProvinceCombo();
}

// ---- The province combo box and the rows ------------------------------------------------------

void CMainWnd::FillProvinceCombo() {
    std::vector<QString> names;
    {
        std::lock_guard<std::mutex> lock(m_mtxLines);
        names.reserve(m_vecProvinces.size());
        for (const ProvinceEntry& entry : m_vecProvinces) {
            names.push_back(QString::fromStdWString(StringToWString(entry.name)));
        }
    }
    toolkit::SetEnabled(m_pComboOfProvince, true);
    toolkit::ComboRemoveAll(m_pComboOfProvince);
    for (std::size_t i = 0; i < names.size(); ++i) {
        toolkit::ComboAddItem(m_pComboOfProvince, names[i], static_cast<int>(i));
    }
    // The combo has no selection now, so this raises "itemselect": the list shows all lines.
    toolkit::ComboSelect(m_pComboOfProvince, 0);
}

void CMainWnd::ShowProvinceLines() {
    toolkit::SetEnabled(m_pListOfServers, true);
    toolkit::ListRemoveAll(m_pListOfServers);
    m_bSearchResult = false;

    const int province = toolkit::ComboSelectedIndex(m_pComboOfProvince);
    const bool dynamic = m_nLineType.load() == 0;
    RowNumbers numbers(RowSeed());
    toolkit::ListRows rows;
    {
        std::lock_guard<std::mutex> lock(m_mtxLines);
        const std::size_t size = dynamic ? m_vecDynamicLines.size() : m_vecStaticLines.size();
        // Entry 0 ("所有城市") spans every line; the range is clipped, since the province list
        // belongs to whichever fetch ended last.
        std::pair<int, int> range{0, -1};
        if (province >= 0 && static_cast<std::size_t>(province) < m_vecProvinces.size()) {
            const ProvinceEntry& entry = m_vecProvinces[static_cast<std::size_t>(province)];
            range = Clipped(entry.first, entry.last, size);
        }
        rows.Reserve(static_cast<std::size_t>(std::max(range.second - range.first + 1, 0)));
        for (int i = range.first; i <= range.second; ++i) {
            const auto at = static_cast<std::size_t>(i);
            rows.Add(i, dynamic ? DynamicRowTexts(m_vecDynamicLines[at], false, numbers)
                                : StaticRowTexts(m_vecStaticLines[at], false, numbers));
        }
    }
    // All rows in one go: the list is redrawn once, not once per row.
    toolkit::ListSetRows(m_pListOfServers, std::move(rows));
}

void CMainWnd::SearchLines() {
    toolkit::SetEnabled(m_pListOfServers, true);
    toolkit::ListRemoveAll(m_pListOfServers);

    const QString text = toolkit::Text(m_pEditOfSearch);
    const bool dynamic = m_nLineType.load() == 0;
    RowNumbers numbers(RowSeed());
    toolkit::ListRows rows;
    {
        // A connect task reads the hits under the same lock.
        std::lock_guard<std::mutex> lock(m_mtxLines);
        m_vecSearchHits.clear();
        if (dynamic) {
            // Compared as characters: a byte search in the two-byte code page could match the
            // second byte of one character and the first of the next.
            for (std::size_t i = 0; i < m_vecDynamicLines.size(); ++i) {
                const DynamicLine& line = m_vecDynamicLines[i];
                if (QString::fromStdWString(StringToWString(line.displayName)).contains(text)) {
                    m_vecSearchHits.push_back(static_cast<int>(i));
                    rows.Add(static_cast<int>(i), DynamicRowTexts(line, true, numbers));
                }
            }
        } else {
            const std::string needle = WStringToUtf8(text.toStdWString());
            for (std::size_t i = 0; i < m_vecStaticLines.size(); ++i) {
                const vpnms::VpnServerInfoStruct& line = m_vecStaticLines[i];
                if (line.RegionName.find(needle) != std::string::npos ||
                    line.DisplayIP.find(needle) != std::string::npos) {
                    m_vecSearchHits.push_back(static_cast<int>(i));
                    rows.Add(static_cast<int>(i), StaticRowTexts(line, true, numbers));
                }
            }
        }
    }
    toolkit::ListSetRows(m_pListOfServers, std::move(rows));
    m_bSearchResult = true;
}

// ---- Sorting ------------------------------------------------------------------------------------

void CMainWnd::OnListHeaderClick(const QString& header) {
    // The order alternates on every click, whatever header is clicked.
    m_nSortOrder = m_nSortOrder == 1 ? 2 : 1;
    const std::pair<const char*, int> columns[] = {
        {"ListHeadOfName", kColumnName},
        {"ListHeadOfInfo", kColumnInfo},
        {"ListHeadOfDelay", kColumnDelay},
        {"ListHeadOfOnLine", kColumnOnline},
    };
    for (const auto& [name, column] : columns) {
        if (header == QLatin1String(name)) {
            m_nSortColumn = column;
        }
    }
    toolkit::ListSortRows(m_pListOfServers,
                          [this](const toolkit::ListRow& a, const toolkit::ListRow& b) {
                              return CompareLineItems(a, b);
                          });
    if (m_nSortColumn != 0) {
        toolkit::ListSetSortIndicator(m_pListOfServers, m_nSortColumn, m_nSortOrder == 1);
    }
}

int CMainWnd::CompareLineItems(const toolkit::ListRow& a, const toolkit::ListRow& b) {
    return CompareLineTexts(m_nSortColumn, m_nSortOrder, a.Text(m_nSortColumn),
                            b.Text(m_nSortColumn));
}

// ---- Row selection ------------------------------------------------------------------------------

void CMainWnd::OnLineSelected() {
    const int tag = toolkit::ListSelectedTag(m_pListOfServers);
    if (tag < 0) {
        return;
    }
    const auto at = static_cast<std::size_t>(tag);
    bool offersPptp = true;
    {
        std::lock_guard<std::mutex> lock(m_mtxLines);
        if (m_nLineType.load() == 0 && at < m_vecDynamicLines.size()) {
            offersPptp = DynamicLineOffersPptp(m_vecDynamicLines[at]);
        } else if (m_nLineType.load() == 1 && at < m_vecStaticLines.size()) {
            offersPptp = StaticLineOffersPptp(m_vecStaticLines[at]);
        } else {
            return;
        }
    }
    if (!offersPptp) {
        // Choosing "默认" raises its "selectchanged", which sets the protocol choice.
        if (!toolkit::IsChecked(m_pCBoxOfDefaultType)) {
            toolkit::SetChecked(m_pCBoxOfDefaultType, true);
        }
        toolkit::SetEnabled(m_pCBoxOfPPTP, false);
    } else {
        toolkit::SetEnabled(m_pCBoxOfPPTP, true);
    }
}

}  // namespace orvalen::ui
