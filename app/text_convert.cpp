#include "app/text_convert.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace orvalen {

namespace {

constexpr const char* kNarrowCodePage = "GBK";  // code page 936
constexpr const char* kWide = "WCHAR_T";
constexpr const char* kUtf8 = "UTF-8";
constexpr wchar_t kReplacement = 0xFFFD;

std::wstring_view UpToNul(std::wstring_view text) {
    const auto nul = text.find(L'\0');
    return nul == std::wstring_view::npos ? text : text.substr(0, nul);
}

std::string_view UpToNul(std::string_view text) {
    const auto nul = text.find('\0');
    return nul == std::string_view::npos ? text : text.substr(0, nul);
}

// One iconv descriptor per call: descriptors carry shift state and are not thread-safe.
class Converter {
  public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Converter() {
        if (ok()) {
            iconv_close(cd_);
        }
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // (iconv_t)-1 is how iconv_open reports a failure.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts `in`; on a unit that cannot be converted, skips `skipBytes` input bytes and
    // appends `replacement` to the output.
    std::string Run(const char* in, std::size_t inBytes, std::size_t skipBytes,
                    std::string_view replacement) {
        std::string out;
        if (!ok()) {
            return out;
        }
        std::vector<char> buffer(inBytes * 4 + 16);
        char* src = const_cast<char*>(in);
        std::size_t srcLeft = inBytes;
        while (srcLeft > 0) {
            char* dst = buffer.data();
            std::size_t dstLeft = buffer.size();
            const std::size_t rc = iconv(cd_, &src, &srcLeft, &dst, &dstLeft);
            out.append(buffer.data(), dst - buffer.data());
            if (rc != static_cast<std::size_t>(-1)) {
                break;
            }
            if (errno == E2BIG) {
                continue;
            }
            // EILSEQ or EINVAL (a truncated sequence at the end): replace and go on.
            const std::size_t skip = std::min(skipBytes, srcLeft);
            src += skip;
            srcLeft -= skip;
            out.append(replacement);
            iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        }
        return out;
    }

  private:
    iconv_t cd_;
};

std::wstring BytesToWide(const std::string& bytes) {
    std::wstring wide(bytes.size() / sizeof(wchar_t), L'\0');
    if (!wide.empty()) {
        std::memcpy(wide.data(), bytes.data(), wide.size() * sizeof(wchar_t));
    }
    return wide;
}

std::string WideReplacementBytes() {
    std::string bytes(sizeof(wchar_t), '\0');
    std::memcpy(bytes.data(), &kReplacement, sizeof(wchar_t));
    return bytes;
}

std::wstring NarrowToWide(std::string_view text, const char* from) {
    Converter conv(kWide, from);
    // A bad byte in a multi-byte code is skipped alone, so the next byte gets its own chance.
    std::wstring wide = BytesToWide(conv.Run(text.data(), text.size(), 1, WideReplacementBytes()));
    return std::wstring(UpToNul(wide));
}

std::string WideToNarrow(std::wstring_view text, const char* to, std::string_view replacement) {
    Converter conv(to, kWide);
    return conv.Run(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t),
                    sizeof(wchar_t), replacement);
}

}  // namespace

std::string WStringToString(std::wstring_view text) {
    return WideToNarrow(UpToNul(text), kNarrowCodePage, "?");
}

std::wstring StringToWString(std::string_view text) {
    return NarrowToWide(text, kNarrowCodePage);
}

std::wstring Utf8ToWString(std::string_view text) {
    return NarrowToWide(text, kUtf8);
}

std::string Utf8ToString(std::string_view text) {
    return WStringToString(Utf8ToWString(UpToNul(text)));
}

std::string StringToUtf8(std::string_view text) {
    return WStringToUtf8(StringToWString(UpToNul(text)));
}

std::string WStringToUtf8(std::wstring_view text) {
    // Every Unicode scalar value has a UTF-8 form; a lone surrogate becomes U+FFFD.
    return WideToNarrow(UpToNul(text), kUtf8, "\xEF\xBF\xBD");
}

}  // namespace orvalen
