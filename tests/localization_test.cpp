#include "utils/localization.h"
#include "utils/auth_thread.h"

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
  // 27, Continue Watching, the programme guide's 4, an unreachable server's 8,
  // the profile editor's 11, the account's 3, every other page's texts, the
  // start-up boxes' 8, the workers' 22 reports and catch-up's 8.
  EXPECT_EQ(en.size(), 241);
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

TEST(Localization, AnUnreachableServerIsToldInTheChosenLanguage) {
  struct Case {
    const char* lang;
    QString error, shown;
  } cases[] = {
      {"en", "Cannot reach the server: connection refused",
       "Cannot reach the server: connection refused"},
      {"fr", "Cannot reach the server: connection refused",
       QString::fromUtf8("Impossible de joindre le serveur : connexion refusée")},
      {"nl", "Cannot reach the server: timed out", "Server niet bereikbaar: time-out"},
      {"es", "Cannot reach the server: TLS failure",
       "No se puede conectar con el servidor: fallo de TLS"},
      // A reason without a text of its own stays as libcurl put it.
      {"fr", "Cannot reach the server: Unsupported protocol",
       "Impossible de joindre le serveur : Unsupported protocol"},
      {"fr", "Invalid credentials", "Identifiants invalides"},
      // Anything else is the server's own words, shown as they came.
      {"fr", "Bad gateway", "Bad gateway"},
  };
  for (const Case& c : cases) {
    loc::set_language(c.lang);
    EXPECT_EQ(is_unreachable_error(c.error), c.error.startsWith("Cannot")) << c.error.toStdString();
    EXPECT_EQ(verification_error_text(c.error), c.shown) << c.lang << " " << c.error.toStdString();
  }
  loc::set_language("en");
}

TEST(Localization, WorkerReportsReadInTheChosenLanguage) {
  struct Case {
    const char* lang;
    QString sent, shown;
  } cases[] = {
      {"fr", "Authentication failed.", QString::fromUtf8("Échec de l'authentification.")},
      {"es", "Sync failed: get_vod_streams: the server answered with status 500",
       QString::fromUtf8(
           "Error de sincronización: get_vod_streams: el servidor respondió con el estado 500")},
      {"nl", "Sync failed: get_live_streams: no reply",
       "Synchronisatie mislukt: get_live_streams: geen antwoord"},
      // A report inside a report, and the more specific of two forms that both fit.
      {"fr", "Guide update failed: Cannot reach the server: timed out",
       QString::fromUtf8(
           "Échec de la mise à jour du guide : Impossible de joindre le serveur : délai dépassé")},
      {"fr",
       "Sync failed: The playlist could not be downloaded: the server answered with status 404.",
       QString::fromUtf8(
           "Échec de la synchronisation : La playlist n'a pas pu être téléchargée : le serveur a "
           "répondu avec le statut 404.")},
      {"ar", "Guide update failed: Server returned status 500",
       QString::fromUtf8("فشل تحديث الدليل: أعاد الخادم الحالة 500")},
      // A value that looks like a slot is not filled in again.
      {"fr", "Sync failed: %1", QString::fromUtf8("Échec de la synchronisation : %1")},
      // A library's words inside a known form stay as they are.
      {"fr", "Sync failed: database is locked",
       QString::fromUtf8("Échec de la synchronisation : database is locked")},
      {"fr", "", ""},
  };
  for (const Case& c : cases) {
    loc::set_language(c.lang);
    EXPECT_EQ(loc::tr_message(c.sent).toStdString(), c.shown.toStdString()) << c.lang;
  }
  // In English every report comes back exactly as it was sent.
  loc::set_language("en");
  const loc::Table en = loc::TRANSLATIONS().value("en");
  for (auto it = en.begin(); it != en.end(); ++it) {
    const QString sent =
        QString(it.value()).replace("%1", "get_series: no reply").replace("%2", "503");
    EXPECT_EQ(loc::tr_message(sent).toStdString(), sent.toStdString()) << it.key().toStdString();
  }
}

}  // namespace
