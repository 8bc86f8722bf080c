#pragma once
// Credentials taken from an M3U playlist link or pasted playlist text.

#include <QString>

#include <optional>

struct M3uCredentials {
  std::optional<QString> server, username, password;
};

// A "get.php?username=..&password=.." link is read as a URL (percent-decoded,
// "+" as blank; an absent or empty value gives nothing). Otherwise the first
// "http(s)://host/user/pass/" address in the text is taken as it stands.
// Nothing found gives three nothings. Never throws.
M3uCredentials extract_from_m3u(const QString& content_or_url);
