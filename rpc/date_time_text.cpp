/*
 * Formats a moment, or the current time, as local time text.
 */
#include "rpc/date_time_text.h"

namespace orvalen {

std::string DateTimeText(std::time_t moment) {
    std::tm local{};
    // localtime_r fills a record of this call's own, so threads share none.
    if (localtime_r(&moment, &local) == nullptr) {
        return std::string();
    }
    char text[32];
    const size_t size = std::strftime(text, sizeof(text), "%m/%d/%y %H:%M:%S", &local);
    return std::string(text, size);
}

std::string NowDateTimeText() {
    return DateTimeText(std::time(nullptr));
}

}  // namespace orvalen
