#pragma once

// Whether the service's newest version is worth a prompt, and which one. Version numbers are the
// four product-version parts written one after the other (1.1.0.2 is 1102).

namespace orvalen::update {

enum class UpdateKind {
    kNone,       // not newer, or no version reported
    kOptional,   // newer by at most kMandatoryGap: the user may decline
    kMandatory,  // newer by more: this version can no longer be used
};

inline constexpr int kMandatoryGap = 1000;

UpdateKind UpdateKindFor(int localVersion, int serverVersion);

// The prompt's texts.
inline constexpr wchar_t kUpdateCaption[] = L"软件更新提示";
inline constexpr wchar_t kOptionalUpdateText[] = L"发现新版本，是否立即更新?";
inline constexpr wchar_t kMandatoryUpdateText[] = L"发现新版本，您的版本将不可使用，立即更新?";
// A build without a release key cannot take any update: it offers the manual download at once.
inline constexpr wchar_t kCannotUpdateText[] =
    L"发现新版本，但本程序无法自行更新。是否打开下载页面，手动下载最新版本?";
// The manual download, a page of the service's web site (the update window's link goes there too).
inline constexpr char kManualDownloadPage[] = "software/pptp.exe";
// At the start after a replacement that failed: the old program runs again, and says why.
inline constexpr wchar_t kLastUpdateFailedText[] = L"上次更新未能完成，已继续使用原来的版本。";
// Where the program file belongs to the system's package manager, the updater leaves it alone.
inline constexpr wchar_t kPackageManagedText[] =
    L"发现新版本。本程序由系统的软件包管理器安装，请使用软件包管理器更新到最新版本。";

}  // namespace orvalen::update
