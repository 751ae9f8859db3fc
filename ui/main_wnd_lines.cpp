// The line lists as the window shows them: the province combo box, the rows of ListOfServers,
// sorting and search, and where the user points. The session fetches the lists; the window shows
// the lists of the fetch that ended last, a whole fetch that never changes.

#include <algorithm>
#include <ctime>
#include <utility>

#include "app/number_text.h"
#include "app/text_convert.h"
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
    switch (m_nLineType) {
        case 0:
            if (setHeaders) {
                toolkit::SetText(m_pListHeadOfName, QStringLiteral("地区"));
                toolkit::SetText(m_pListHeadOfInfo, QStringLiteral("类型"));
            }
            SetRunState(RUNNING, L"正在获取动态线路……");
            m_pSession->FetchLines(0, false, dynamicLabel);
            break;
        case 1:
            if (setHeaders) {
                toolkit::SetText(m_pListHeadOfName, QStringLiteral("名称"));
                toolkit::SetText(m_pListHeadOfInfo, QStringLiteral("IP"));
            }
            SetRunState(RUNNING, L"正在获取静态线路……");
            // Only the lines that serve PPTP when PPTP is chosen.
            m_pSession->FetchLines(1, m_nVpnProtocol == 1, staticLabel);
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

void CMainWnd::SettleLineTypeForAccount(int userLevel) {
    if (m_bLineTypeSettled) {
        return;
    }
    m_bLineTypeSettled = true;
    // The skin hides the line type: most accounts use the dynamic lines. A gold account can use
    // only the static ones, so it is shown where they are, and the type to change back.
    const bool staticOnly = !session::MayUseDynamicLines(userLevel);
    toolkit::SetVisible(m_pComboOfLineType, staticOnly);
    m_bMoveToStaticLines = staticOnly;
    MoveToStaticLinesWhenIdle();
}

void CMainWnd::MoveToStaticLinesWhenIdle() {
    if (!m_bMoveToStaticLines || m_bIdle == 0) {
        return;
    }
    m_bMoveToStaticLines = false;
    if (m_nLineType == 0) {
        // Raises "itemselect": the static lines are fetched.
        toolkit::ComboSelect(m_pComboOfLineType, 1);
    }
}

void CMainWnd::OnLinesFetched(const session::LinesFetched& fetched) {
    m_pLines = fetched.lists;
    // A failed fetch ends the run state too, with its message: the user can fetch again (a
    // RUNNING state left behind would lock the window for good).
    if (fetched.code != 0) {
        // The server's code, for a report, and what to do next: the refresh button, which the
        // end of the run state unlocks unless a link is up.
        std::wstring text =
            L"获取线路时服务端未知错误！（错误码：" + std::to_wstring(fetched.code) + L"）";
        if (!m_bConnected) {
            text += L"\n点击刷新线路重试";
        }
        SetRunState(FINISHED, text);
        SetTrayStatus(text, text, L"获取线路失败", true);
        OnSessionNotice(fetched.code);
    } else {
        std::wstring done = m_pLines->lineType == 0 ? L"获取动态线路完成！" : L"获取静态线路完成！";
        if (!fetched.failedProvinces.empty()) {
            // The lines of these provinces are missing: the user should know, and can fetch
            // again.
            done += L"\n" + IntToWString(static_cast<int>(fetched.failedProvinces.size())) +
                    L"个省份获取失败，点击刷新线路重试";
        }
        SetRunState(FINISHED, done);
        FillProvinceCombo();
    }
    MoveToStaticLinesWhenIdle();
}

// ---- The province combo box and the rows ------------------------------------------------------

void CMainWnd::FillProvinceCombo() {
    std::vector<QString> names;
    names.reserve(m_pLines->provinces.size());
    for (const ProvinceEntry& entry : m_pLines->provinces) {
        names.push_back(QString::fromStdWString(StringToWString(entry.name)));
    }
    toolkit::SetEnabled(m_pComboOfProvince, true);
    // The box names no search any more: while empty it asks for a province.
    toolkit::ComboShowPlaceholder(m_pComboOfProvince, QStringLiteral("选择省份"));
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
    const LineLists& lists = *m_pLines;
    const bool dynamic = m_nLineType == 0;
    RowNumbers numbers(RowSeed());
    toolkit::ListRows rows;
    const std::size_t size = dynamic ? lists.dynamicLines.size() : lists.staticLines.size();
    // Entry 0 ("所有城市") spans every line; the range is clipped, since the lists shown may be
    // of the other line type.
    std::pair<int, int> range{0, -1};
    if (province >= 0 && static_cast<std::size_t>(province) < lists.provinces.size()) {
        const ProvinceEntry& entry = lists.provinces[static_cast<std::size_t>(province)];
        range = Clipped(entry.first, entry.last, size);
    }
    rows.Reserve(static_cast<std::size_t>(std::max(range.second - range.first + 1, 0)));
    for (int i = range.first; i <= range.second; ++i) {
        const auto at = static_cast<std::size_t>(i);
        rows.Add(i, dynamic ? DynamicRowTexts(lists.dynamicLines[at], false, numbers)
                            : StaticRowTexts(lists.staticLines[at], false, numbers));
    }
    // All rows in one go: the list is redrawn once, not once per row.
    toolkit::ListSetRows(m_pListOfServers, std::move(rows));
    // The rows are in the lists' order again: no arrow may claim otherwise.
    toolkit::ListSetSortIndicator(m_pListOfServers, -1, true);
    toolkit::ListSetEmptyText(m_pListOfServers, QString());
    SelectionChanged();
}

void CMainWnd::SearchLines() {
    toolkit::SetEnabled(m_pListOfServers, true);
    toolkit::ListRemoveAll(m_pListOfServers);

    const QString text = toolkit::Text(m_pEditOfSearch);
    const LineLists& lists = *m_pLines;
    const bool dynamic = m_nLineType == 0;
    RowNumbers numbers(RowSeed());
    toolkit::ListRows rows;
    m_vecSearchHits.clear();
    if (dynamic) {
        // Compared as characters: a byte search in the two-byte code page could match the second
        // byte of one character and the first of the next.
        for (std::size_t i = 0; i < lists.dynamicLines.size(); ++i) {
            const DynamicLine& line = lists.dynamicLines[i];
            if (QString::fromStdWString(StringToWString(line.displayName)).contains(text)) {
                m_vecSearchHits.push_back(static_cast<int>(i));
                rows.Add(static_cast<int>(i), DynamicRowTexts(line, true, numbers));
            }
        }
    } else {
        const std::string needle = WStringToUtf8(text.toStdWString());
        for (std::size_t i = 0; i < lists.staticLines.size(); ++i) {
            const vpnms::VpnServerInfoStruct& line = lists.staticLines[i];
            if (line.RegionName.find(needle) != std::string::npos ||
                line.DisplayIP.find(needle) != std::string::npos) {
                m_vecSearchHits.push_back(static_cast<int>(i));
                rows.Add(static_cast<int>(i), StaticRowTexts(line, true, numbers));
            }
        }
    }
    toolkit::ListSetRows(m_pListOfServers, std::move(rows));
    toolkit::ListSetSortIndicator(m_pListOfServers, -1, true);
    toolkit::ListSetEmptyText(m_pListOfServers, QStringLiteral("没有找到含“%1”的线路").arg(text));
    // The hits come from every province: the province box says so instead of naming one, and a
    // switch picks among the hits, not among the lines of the province shown before.
    toolkit::ComboShowPlaceholder(m_pComboOfProvince, QStringLiteral("搜索结果"));
    m_bSearchResult = true;
    SelectionChanged();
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

// ---- Where the user points ----------------------------------------------------------------------

session::LineSelection CMainWnd::CurrentSelection() const {
    session::LineSelection selection;
    selection.provinceIndex = toolkit::ComboSelectedIndex(m_pComboOfProvince);
    selection.rowLine = toolkit::ListSelectedTag(m_pListOfServers);
    selection.searchResult = m_bSearchResult;
    if (m_bSearchResult) {
        selection.searchHits = m_vecSearchHits;
    }
    return selection;
}

void CMainWnd::SelectionChanged() {
    if (m_pSession != nullptr) {
        m_pSession->SetSelection(CurrentSelection());
    }
}

// ---- Row selection ------------------------------------------------------------------------------

void CMainWnd::OnLineSelected() {
    const int tag = toolkit::ListSelectedTag(m_pListOfServers);
    if (tag < 0) {
        return;
    }
    SelectionChanged();
    const auto at = static_cast<std::size_t>(tag);
    const LineLists& lists = *m_pLines;
    bool offersPptp = true;
    if (m_nLineType == 0 && at < lists.dynamicLines.size()) {
        offersPptp = DynamicLineOffersPptp(lists.dynamicLines[at]);
    } else if (m_nLineType == 1 && at < lists.staticLines.size()) {
        offersPptp = StaticLineOffersPptp(lists.staticLines[at]);
    } else {
        return;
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
