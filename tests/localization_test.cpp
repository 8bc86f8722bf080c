#include "utils/localization.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSet>

namespace {

TEST(Localization, LookupRules) {
  EXPECT_EQ(loc::get_language(), "en") << "English before any choice";
  EXPECT_EQ(loc::tr("trends"), "Trends");

  struct Case {
    const char* set;
    const char* expect_lang;
    const char* key;
    QString expect;
  } cases[] = {
      {"de", "en", "logout", "Logout"},  // unknown code ignored
      {"", "en", "logout", "Logout"},
      {"fr", "fr", "delete_confirm_msg",
       QString::fromUtf8("Êtes-vous sûr de vouloir supprimer ce profil ? Toutes les données (favoris, historique) seront perdues.")},
      {"fr", "fr", "home", "home"},  // missing key comes back as itself
      {"xx", "fr", "series", QString::fromUtf8("SÉRIE")},
      {"ar", "ar", "movie", QString::fromUtf8("فيلم")},
      {"nl", "nl", "live_channels", "Live kanalen"},
      {"es", "es", "status_poor", QString::fromUtf8("Conexión deficiente")},
  };
  for (const Case& c : cases) {
    loc::set_language(c.set);
    EXPECT_EQ(loc::get_language(), c.expect_lang) << c.set;
    EXPECT_EQ(loc::tr(c.key), c.expect) << c.set << " " << c.key;
  }
  loc::set_language("en");
}

TEST(Localization, FiveLanguagesHoldTheSameKeys) {
  const auto& all = loc::TRANSLATIONS();
  ASSERT_EQ(all.size(), 5);
  const auto en_keys = all.value("en").keys();
  const QSet<QString> en(en_keys.begin(), en_keys.end());
  EXPECT_EQ(en.size(), 179);  // the home and settings pages' 27 and every other page's texts
  for (const QString code : {"en", "fr", "nl", "es", "ar"}) {
    ASSERT_TRUE(all.contains(code)) << code.toStdString();
    const auto keys = all.value(code).keys();
    EXPECT_EQ(QSet<QString>(keys.begin(), keys.end()), en) << code.toStdString();
    for (const QString& text : all.value(code)) EXPECT_FALSE(text.isEmpty());
  }
  // A translation keeps every value its English text takes, each once.
  const QRegularExpression slot(QStringLiteral("%[1-9]"));
  for (const QString& key : en) {
    auto slots_of = [&](const QString& text) {
      QStringList found;
      for (auto it = slot.globalMatch(text); it.hasNext();) found << it.next().captured();
      found.sort();
      return found;
    };
    const QStringList english = slots_of(all.value("en").value(key));
    for (const QString code : {"fr", "nl", "es", "ar"})
      EXPECT_EQ(slots_of(all.value(code).value(key)), english)
          << code.toStdString() << " " << key.toStdString();
  }
  // Upper case in the four languages written in Latin letters.
  for (const QString code : {"en", "fr", "nl", "es"}) {
    EXPECT_EQ(all.value(code).value("series"), all.value(code).value("series").toUpper());
    EXPECT_EQ(all.value(code).value("movie"), all.value(code).value("movie").toUpper());
  }
}

}  // namespace
