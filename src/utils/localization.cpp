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
    // A server that never answered, and why.
    {"cannot_reach_server", {"Cannot reach the server: %1", "Impossible de joindre le serveur : %1", "Server niet bereikbaar: %1", "No se puede conectar con el servidor: %1", "تعذر الوصول إلى الخادم: %1"}},
    {"reach_refused", {"connection refused", "connexion refusée", "verbinding geweigerd", "conexión rechazada", "تم رفض الاتصال"}},
    {"reach_unresolved", {"name not resolved", "nom introuvable", "naam niet gevonden", "nombre no resuelto", "تعذر العثور على الاسم"}},
    {"reach_timed_out", {"timed out", "délai dépassé", "time-out", "tiempo de espera agotado", "انتهت المهلة"}},
    {"reach_tls", {"TLS failure", "échec TLS", "TLS-fout", "fallo de TLS", "فشل TLS"}},
    {"reach_no_connection", {"no connection", "pas de connexion", "geen verbinding", "sin conexión", "لا يوجد اتصال"}},
    {"reach_no_reply", {"no reply", "aucune réponse", "geen antwoord", "sin respuesta", "لا يوجد رد"}},
    {"reach_lost", {"connection lost", "connexion perdue", "verbinding verbroken", "conexión perdida", "انقطع الاتصال"}},
    // Editing a saved profile.
    {"edit_profile", {"Edit Profile", "Modifier le profil", "Profiel bewerken", "Editar perfil", "تعديل الملف الشخصي"}},
    {"edit_name", {"Profile Name", "Nom du profil", "Profielnaam", "Nombre del perfil", "اسم الملف الشخصي"}},
    {"edit_server", {"Server Address", "Adresse du serveur", "Serveradres", "Dirección del servidor", "عنوان الخادم"}},
    {"edit_username", {"Username", "Nom d'utilisateur", "Gebruikersnaam", "Usuario", "اسم المستخدم"}},
    {"edit_password", {"Password", "Mot de passe", "Wachtwoord", "Contraseña", "كلمة المرور"}},
    {"edit_save", {"Save", "Enregistrer", "Opslaan", "Guardar", "حفظ"}},
    {"edit_cancel", {"Cancel", "Annuler", "Annuleren", "Cancelar", "إلغاء"}},
    {"edit_fill_all", {"Please fill in all fields.", "Veuillez remplir tous les champs.", "Vul alle velden in.", "Rellena todos los campos.", "يرجى ملء جميع الحقول."}},
    {"edit_checking", {"Authenticating...", "Authentification...", "Authenticeren...", "Autenticando...", "جاري المصادقة..."}},
    {"edit_auth_failed", {"Authentication failed: %1", "Échec de l'authentification : %1", "Authenticatie mislukt: %1", "Error de autenticación: %1", "فشلت المصادقة: %1"}},
    {"profile_saved", {"Profile saved.", "Profil enregistré.", "Profiel opgeslagen.", "Perfil guardado.", "تم حفظ الملف الشخصي."}},
    // The account as the provider reports it.
    {"account_expires", {"Expires: %1", "Expiration : %1", "Verloopt: %1", "Caduca: %1", "ينتهي: %1"}},
    {"account_unlimited", {"Unlimited", "Illimité", "Onbeperkt", "Ilimitado", "غير محدود"}},
    {"account_connections", {"Connections: %1 / %2", "Connexions : %1 / %2", "Verbindingen: %1 / %2", "Conexiones: %1 / %2", "الاتصالات: %1 / %2"}},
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
