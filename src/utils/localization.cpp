#include "utils/localization.h"

#include <array>

namespace loc {
namespace {

struct Row {
  const char* key;
  std::array<const char*, 5> texts;  // en, fr, nl, es, ar
};

constexpr std::array<const char*, 5> kCodes = {"en", "fr", "nl", "es", "ar"};

const Row kRows[] = {
    {"home_content", {"Home Screen Content", "Contenu de l'écran d'accueil", "Inhoud startscherm", "Contenido de inicio", "محتوى الشاشة الرئيسية"}},
    {"top_rated", {"Top Rated", "Les mieux notés", "Hoogst gewaardeerd", "Mejor valorados", "الأعلى تقييماً"}},
    {"favorites", {"Favorites", "Favoris", "Favorieten", "Favoritos", "المفضلة"}},
    {"my_fav_movies", {"My Favorite Movies", "Mes films favoris", "Mijn favoriete films", "Mis películas favoritas", "أفلامي المفضلة"}},
    {"my_fav_series", {"My Favorite Series", "Mes séries favorites", "Mijn favoriete series", "Mis series favoritas", "مسلسلاتي المفضلة"}},
    {"no_fav_movies", {"No favorite movies yet.", "Pas encore de films favoris.", "Nog geen favoriete films.", "No hay películas favoritas aún.", "لا توجد أفلام مفضلة بعد."}},
    {"continue_watching", {"Continue Watching", "Reprendre la lecture", "Verder kijken", "Seguir viendo", "متابعة المشاهدة"}},
    {"trends", {"Trends", "Tendances", "Trends", "Tendencias", "شائع الآن"}},
    {"popular_series", {"Popular Series", "Séries populaires", "Populaire series", "Series populares", "مسلسلات شائعة"}},
    {"live_channels", {"Live Channels", "Chaînes en direct", "Live kanalen", "Canales en vivo", "قنوات مباشرة"}},
    {"play", {"Play", "Lecture", "Afspelen", "Reproducir", "تشغيل"}},
    {"more_info", {"More Info", "Plus d'infos", "Meer info", "Más info", "المزيد"}},
    {"settings", {"Settings", "Paramètres", "Instellingen", "Ajustes", "الإعدادات"}},
    {"general_settings", {"General Settings", "Paramètres généraux", "Algemene instellingen", "Ajustes generales", "إعدادات عامة"}},
    {"language", {"Language", "Langue", "Taal", "Idioma", "اللغة"}},
    {"logout", {"Logout", "Déconnexion", "Uitloggen", "Cerrar sesión", "تسجيل خروج"}},
    {"delete_profile", {"Delete Profile", "Supprimer le profil", "Profiel verwijderen", "Eliminar perfil", "حذف الملف الشخصي"}},
    {"series", {"SERIES", "SÉRIE", "SERIE", "SERIE", "مسلسل"}},
    {"movie", {"MOVIE", "FILM", "FILM", "PELÍCULA", "فيلم"}},
    {"watch_now", {"Watch Now", "Regarder maintenant", "Nu kijken", "Ver ahora", "شاهد الآن"}},
    {"loading", {"Loading...", "Chargement...", "Laden...", "Cargando...", "جاري التحميل..."}},
    {"delete_confirm_title", {"Delete Profile", "Supprimer le profil", "Profiel verwijderen", "Eliminar perfil", "حذف الملف الشخصي"}},
    {"delete_confirm_msg",
     {"Are you sure you want to delete this profile? All data (favorites, history) will be lost.",
      "Êtes-vous sûr de vouloir supprimer ce profil ? Toutes les données (favoris, historique) seront perdues.",
      "Weet je zeker dat je dit profiel wilt verwijderen? Alle gegevens (favorieten, geschiedenis) gaan verloren.",
      "¿Estás seguro de que quieres eliminar este perfil? Se perderán todos los datos (favoritos, historial).",
      "هل أنت متأكد أنك تريد حذف هذا الملف الشخصي؟ ستفقد جميع البيانات (المفضلة، السجل)."}},
    {"status_offline", {"Offline", "Hors ligne", "Offline", "Desconectado", "غير متصل"}},
    {"status_excellent", {"Excellent Connection", "Excellente connexion", "Uitstekende verbinding", "Conexión excelente", "اتصال ممتاز"}},
    {"status_acceptable", {"Acceptable Connection", "Connexion acceptable", "Acceptabele verbinding", "Conexión aceptable", "اتصال مقبول"}},
    {"status_poor", {"Poor Connection", "Mauvaise connexion", "Slechte verbinding", "Conexión deficiente", "اتصال ضعيف"}},
    {"guide", {"Programme Guide", "Guide des programmes", "Programmagids", "Guía de programación", "دليل البرامج"}},
    {"guide_switch", {"Show the programme guide", "Afficher le guide des programmes", "Programmagids tonen", "Mostrar la guía de programación", "عرض دليل البرامج"}},
    {"guide_channels", {"Channels with a guide: %1", "Chaînes avec un guide : %1", "Kanalen met een gids: %1", "Canales con guía: %1", "القنوات التي لها دليل: %1"}},
    {"refresh_guide", {"Refresh guide", "Actualiser le guide", "Gids vernieuwen", "Actualizar la guía", "تحديث الدليل"}},
    {"checking_connection", {"Checking connection...", "Vérification de la connexion...", "Verbinding controleren...", "Comprobando conexión...", "جاري التحقق من الاتصال..."}},
};

QHash<QString, Table> build() {
  QHash<QString, Table> out;
  for (std::size_t lang = 0; lang < kCodes.size(); ++lang) {
    Table& table = out[QString::fromLatin1(kCodes[lang])];
    for (const Row& row : kRows) table.insert(QString::fromLatin1(row.key), QString::fromUtf8(row.texts[lang]));
  }
  return out;
}

// Read and written on the user-interface thread only.
QString g_current = QStringLiteral("en");

}  // namespace

const QHash<QString, Table>& TRANSLATIONS() {
  static const QHash<QString, Table> table = build();
  return table;
}

void set_language(const QString& lang_code) {
  if (TRANSLATIONS().contains(lang_code)) g_current = lang_code;
}

QString get_language() { return g_current; }

QString tr(const QString& key) {
  const auto& all = TRANSLATIONS();
  auto lang = all.constFind(g_current);
  const Table& table = lang != all.constEnd() ? *lang : all.value(QStringLiteral("en"));
  auto it = table.constFind(key);
  return it != table.constEnd() ? *it : key;
}

}  // namespace loc
