#pragma once
// The Google calendar's own failures, each with the one sentence the user sees
// as its description; what() is the case name.
#include "core/DescribedError.h"

#include <QString>

namespace meetings {

class CalendarSourceError : public core::DescribedError {
public:
    enum class Kind { http, notConnected, noAccessToken, revoked, apiNotEnabled, rateLimited };

    explicit CalendarSourceError(Kind kind, int status = -1);
    static CalendarSourceError http(int status) { return CalendarSourceError(Kind::http, status); }

    Kind kind() const { return kind_; }
    int status() const { return status_; }  // http only: -1 when the answer was not HTTP
    // The case name, with the status for http: "revoked", "http(503)".
    QString caseName() const;

    friend bool operator==(const CalendarSourceError& a, const CalendarSourceError& b) {
        return a.kind_ == b.kind_ && (a.kind_ != Kind::http || a.status_ == b.status_);
    }

private:
    Kind kind_;
    int status_;
};

}  // namespace meetings
