/*
 * Holds the interface's texts in five languages and answers two kinds of lookup: a text by its
 * key, and the translation of an English report recognised by its wording. One constant table
 * feeds both: build turns it into a hash per language, and message_forms turns the English column
 * of the report rows into patterns. Both are made once, on first use, and stay as they are; the
 * chosen language is the only state that changes later. A report passes from tr_message to
 * translate_message, which finds its form, translates the captured values the same way, fetches
 * the form's text with tr and inserts the values with fill.
 */
#include "utils/localization.h"

#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <vector>

namespace loc {
namespace {

// A plain aggregate of pointers to string literals, so the table owns no memory and needs no
// cleanup. The literals become QString objects only in build and message_forms.
struct Row {
  // Read as Latin-1, so it stays plain ASCII. The beginning of the key matters as well:
  // is_message_key uses it to decide whether the row's English text also serves as a pattern for
  // reports.
  const char* key;
  // Column order is fixed by kCodes, and column 0 must stay English because message_forms reads
  // its patterns from there. A row needs all five texts: a shorter list would compile, leave null
  // pointers at its end and store empty texts, which tr would return as they are instead of
  // falling back to the key.
  std::array<const char*, 5> texts;  // en, fr, nl, es, ar
};

// Position in this array is the column in Row::texts: index 2 is "nl", so build reads texts[2] for
// Dutch. Reordering one without the other would put texts under the wrong language. Another
// language needs a code here, a larger size in both arrays and a further text in each row.
constexpr std::array<const char*, 5> kCodes = {"en", "fr", "nl", "es", "ar"};

// Texts are decoded as UTF-8, so the source must be saved in that encoding. A translation may move
// the placeholders %1 to %9 but has to keep the same numbers: a number left out loses its value,
// and one the caller gives no value for stays visible. Keys should be unique, since build lets a
// later row replace an earlier one. The English text of a report row must match the worker's
// wording exactly, capitals and punctuation included, or the report is shown untranslated.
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
    // Sidebar and status header.
    {"nav_home", {"Go to Home", "Aller à l'accueil", "Naar start", "Ir a Inicio", "الذهاب إلى الرئيسية"}},
    {"nav_live", {"Go to Live", "Aller au direct", "Naar live", "Ir a En vivo", "الذهاب إلى البث المباشر"}},
    {"nav_movies", {"Go to Movies", "Aller aux films", "Naar films", "Ir a Películas", "الذهاب إلى الأفلام"}},
    {"nav_series", {"Go to Series", "Aller aux séries", "Naar series", "Ir a Series", "الذهاب إلى المسلسلات"}},
    {"nav_settings", {"Go to Settings", "Aller aux paramètres", "Naar instellingen", "Ir a Ajustes", "الذهاب إلى الإعدادات"}},
    {"nav_fullscreen", {"Go to Full Screen", "Plein écran", "Volledig scherm", "Pantalla completa", "ملء الشاشة"}},
    {"nav_refresh", {"Go to Refresh Content", "Actualiser le contenu", "Inhoud vernieuwen", "Actualizar contenido", "تحديث المحتوى"}},
    {"nav_unknown", {"Go to Unknown", "Aller à une page inconnue", "Naar onbekend", "Ir a Desconocido", "الذهاب إلى صفحة غير معروفة"}},
    {"status_initializing", {"INITIALIZING SYNC...", "INITIALISATION DE LA SYNCHRO...", "SYNCHRONISATIE STARTEN...", "INICIANDO SINCRONIZACIÓN...", "جاري تهيئة المزامنة..."}},
    {"status_syncing", {"SYNCING DATA...", "SYNCHRONISATION DES DONNÉES...", "GEGEVENS SYNCHRONISEREN...", "SINCRONIZANDO DATOS...", "جاري مزامنة البيانات..."}},
    {"status_verifying", {"VERIFYING ACCOUNT...", "VÉRIFICATION DU COMPTE...", "ACCOUNT CONTROLEREN...", "VERIFICANDO CUENTA...", "جاري التحقق من الحساب..."}},
    {"status_verified", {"ACCOUNT VERIFIED", "COMPTE VÉRIFIÉ", "ACCOUNT GECONTROLEERD", "CUENTA VERIFICADA", "تم التحقق من الحساب"}},
    {"status_verify_failed", {"VERIFICATION FAILED", "ÉCHEC DE LA VÉRIFICATION", "CONTROLE MISLUKT", "VERIFICACIÓN FALLIDA", "فشل التحقق"}},
    {"status_sync_complete", {"Sync Complete!", "Synchronisation terminée !", "Synchronisatie voltooid!", "¡Sincronización completa!", "اكتملت المزامنة!"}},
    {"status_error", {"ERROR: %1", "ERREUR : %1", "FOUT: %1", "ERROR: %1", "خطأ: %1"}},
    {"status_guide", {"Guide: %1 %", "Guide : %1 %", "Gids: %1 %", "Guía: %1 %", "الدليل: %1 %"}},
    {"count_channels", {"CHANNELS: %1", "CHAÎNES : %1", "KANALEN: %1", "CANALES: %1", "القنوات: %1"}},
    {"count_movies", {"MOVIES: %1", "FILMS : %1", "FILMS: %1", "PELÍCULAS: %1", "الأفلام: %1"}},
    {"count_series", {"SERIES: %1", "SÉRIES : %1", "SERIES: %1", "SERIES: %1", "المسلسلات: %1"}},
    {"connection_error", {"Connection Error", "Erreur de connexion", "Verbindingsfout", "Error de conexión", "خطأ في الاتصال"}},
    {"session_expired", {"Session expired or invalid credentials.\nServer message: %1", "Session expirée ou identifiants invalides.\nMessage du serveur : %1", "Sessie verlopen of ongeldige inloggegevens.\nBericht van de server: %1", "Sesión caducada o credenciales no válidas.\nMensaje del servidor: %1", "انتهت الجلسة أو بيانات الدخول غير صالحة.\nرسالة الخادم: %1"}},
    {"confirm_refresh", {"Confirm Refresh", "Confirmer l'actualisation", "Vernieuwen bevestigen", "Confirmar actualización", "تأكيد التحديث"}},
    {"confirm_refresh_msg", {"This will clear all current data for this profile and re-download everything from the server. Continue?", "Toutes les données actuelles de ce profil seront effacées et tout sera retéléchargé depuis le serveur. Continuer ?", "Alle huidige gegevens van dit profiel worden gewist en alles wordt opnieuw van de server gedownload. Doorgaan?", "Se borrarán todos los datos actuales de este perfil y se volverá a descargar todo del servidor. ¿Continuar?", "سيؤدي هذا إلى مسح جميع البيانات الحالية لهذا الملف الشخصي وإعادة تنزيل كل شيء من الخادم. هل تريد المتابعة؟"}},
    // Catalogue pages.
    {"categories", {"Categories", "Catégories", "Categorieën", "Categorías", "الفئات"}},
    {"all_channels", {"ALL CHANNELS", "TOUTES LES CHAÎNES", "ALLE KANALEN", "TODOS LOS CANALES", "كل القنوات"}},
    {"favorites_row", {"FAVORITES", "FAVORIS", "FAVORIETEN", "FAVORITOS", "المفضلة"}},
    {"all_categories", {"All Categories", "Toutes les catégories", "Alle categorieën", "Todas las categorías", "كل الفئات"}},
    {"search_channels", {"Search channels...", "Rechercher...", "Kanalen zoeken...", "Buscar canales...", "البحث في القنوات..."}},
    {"search", {"Search...", "Rechercher...", "Zoeken...", "Buscar...", "بحث..."}},
    {"channels_header", {"CHANNELS", "CHAÎNES", "KANALEN", "CANALES", "القنوات"}},
    {"tv_guide_header", {"TV GUIDE", "GUIDE TV", "TV-GIDS", "GUÍA DE TV", "دليل التلفزيون"}},
    {"guide_grid", {"Guide grid", "Grille des programmes", "Gidsraster", "Cuadrícula de la guía", "شبكة الدليل"}},
    {"programme_guide", {"Programme guide", "Guide des programmes", "Programmagids", "Guía de programación", "دليل البرامج"}},
    {"select_channel", {"Select a channel", "Choisissez une chaîne", "Kies een kanaal", "Selecciona un canal", "اختر قناة"}},
    {"no_program_info", {"No program information", "Aucune information sur le programme", "Geen programma-informatie", "Sin información del programa", "لا توجد معلومات عن البرنامج"}},
    {"select_channel_hint", {"Please select a channel to see what's playing.", "Choisissez une chaîne pour voir ce qui passe.", "Kies een kanaal om te zien wat er speelt.", "Selecciona un canal para ver qué se emite.", "يرجى اختيار قناة لمعرفة ما يُعرض."}},
    {"no_info", {"No Info", "Aucune info", "Geen info", "Sin información", "لا معلومات"}},
    {"no_info_available", {"No Information Available", "Aucune information disponible", "Geen informatie beschikbaar", "No hay información disponible", "لا تتوفر معلومات"}},
    {"no_program_desc", {"No program description for this channel.", "Aucune description de programme pour cette chaîne.", "Geen programmabeschrijving voor dit kanaal.", "No hay descripción del programa para este canal.", "لا يوجد وصف للبرنامج لهذه القناة."}},
    {"no_name", {"No Name", "Sans nom", "Geen naam", "Sin nombre", "بلا اسم"}},
    {"unknown", {"Unknown", "Inconnu", "Onbekend", "Desconocido", "غير معروف"}},
    {"n_items", {"%1 items", "%1 éléments", "%1 items", "%1 elementos", "%1 عنصر"}},
    {"fetching_movie", {"Fetching movie details...", "Récupération des détails du film...", "Filmgegevens ophalen...", "Obteniendo detalles de la película...", "جاري جلب تفاصيل الفيلم..."}},
    {"fetching_series", {"Fetching series info...", "Récupération des infos de la série...", "Serie-informatie ophalen...", "Obteniendo información de la serie...", "جاري جلب معلومات المسلسل..."}},
    {"weak_connection", {"Weak Internet Connection", "Connexion Internet faible", "Zwakke internetverbinding", "Conexión a Internet débil", "اتصال إنترنت ضعيف"}},
    {"back", {"Back", "Retour", "Terug", "Atrás", "رجوع"}},
    {"toggle_favorite", {"Add to or remove from favorites", "Ajouter aux favoris ou en retirer", "Toevoegen aan of verwijderen uit favorieten", "Añadir a favoritos o quitar", "إضافة إلى المفضلة أو إزالتها"}},
    {"no_description", {"No description available.", "Aucune description disponible.", "Geen beschrijving beschikbaar.", "No hay descripción disponible.", "لا يوجد وصف متاح."}},
    {"kind_channel", {"Live channel", "Chaîne en direct", "Live kanaal", "Canal en vivo", "قناة مباشرة"}},
    {"kind_movie", {"Movie", "Film", "Film", "Película", "فيلم"}},
    {"kind_series", {"Series", "Série", "Serie", "Serie", "مسلسل"}},
    {"kind_episode", {"Episode", "Épisode", "Aflevering", "Episodio", "حلقة"}},
    {"kind_category", {"Category", "Catégorie", "Categorie", "Categoría", "فئة"}},
    // Sort choices.
    {"sort_order", {"Sort order", "Ordre de tri", "Sorteervolgorde", "Orden", "ترتيب الفرز"}},
    {"sort_default", {"Default order", "Ordre par défaut", "Standaardvolgorde", "Orden predeterminado", "الترتيب الافتراضي"}},
    {"sort_name_az", {"Name A-Z", "Nom A-Z", "Naam A-Z", "Nombre A-Z", "الاسم أ-ي"}},
    {"sort_name_za", {"Name Z-A", "Nom Z-A", "Naam Z-A", "Nombre Z-A", "الاسم ي-أ"}},
    {"sort_year", {"Year", "Année", "Jaar", "Año", "السنة"}},
    {"sort_rating", {"Rating", "Note", "Beoordeling", "Valoración", "التقييم"}},
    {"sort_added", {"Recently added", "Ajoutés récemment", "Recent toegevoegd", "Añadidos recientemente", "أضيف مؤخراً"}},
    {"sort_number", {"By number", "Par numéro", "Nummer", "Por número", "حسب الرقم"}},
    {"sort_name", {"By name", "Par nom", "Naam", "Por nombre", "حسب الاسم"}},
    // Details, series and episodes.
    {"movie_details", {"Movie Details", "Détails du film", "Filmdetails", "Detalles de la película", "تفاصيل الفيلم"}},
    {"genre_general", {"Global", "Général", "Algemeen", "General", "عام"}},
    {"genres", {"GENRES", "GENRES", "GENRES", "GÉNEROS", "الأنواع"}},
    {"watch", {"Watch", "Regarder", "Kijken", "Ver", "شاهد"}},
    {"view_episodes", {"View Episodes", "Voir les épisodes", "Afleveringen bekijken", "Ver episodios", "عرض الحلقات"}},
    {"resume_from", {"Resume from %1", "Reprendre à %1", "Hervatten vanaf %1", "Reanudar desde %1", "استئناف من %1"}},
    {"start_over", {"Start over", "Reprendre du début", "Opnieuw beginnen", "Empezar de nuevo", "البدء من جديد"}},
    {"score", {"SCORE %1", "NOTE %1", "SCORE %1", "PUNTUACIÓN %1", "التقييم %1"}},
    {"not_available", {"N/A", "N/D", "n.v.t.", "N/D", "غير متاح"}},
    {"episode_n", {"Episode %1", "Épisode %1", "Aflevering %1", "Episodio %1", "الحلقة %1"}},
    {"season_episode", {"Season %1 | Episode %2", "Saison %1 | Épisode %2", "Seizoen %1 | Aflevering %2", "Temporada %1 | Episodio %2", "الموسم %1 | الحلقة %2"}},
    {"season_n", {"SEASON %1", "SAISON %1", "SEIZOEN %1", "TEMPORADA %1", "الموسم %1"}},
    {"series_title", {"Series Title", "Titre de la série", "Serietitel", "Título de la serie", "عنوان المسلسل"}},
    {"series_fallback", {"Series", "Série", "Serie", "Serie", "مسلسل"}},
    {"play_now", {"Play now", "Lire maintenant", "Nu afspelen", "Reproducir ahora", "شغّل الآن"}},
    {"button_yes", {"Yes", "Oui", "Ja", "Sí", "نعم"}},
    {"button_no", {"No", "Non", "Nee", "No", "لا"}},
    {"button_ok", {"OK", "OK", "OK", "Aceptar", "موافق"}},
    {"button_close", {"Close", "Fermer", "Sluiten", "Cerrar", "إغلاق"}},
    {"cancel", {"Cancel", "Annuler", "Annuleren", "Cancelar", "إلغاء"}},
    {"in_seconds", {"in %1 s", "dans %1 s", "over %1 s", "en %1 s", "خلال %1 ث"}},
    {"next_episode", {"Next: %1 E%2 %3", "Suivant : %1 E%2 %3", "Volgende: %1 E%2 %3", "Siguiente: %1 E%2 %3", "التالي: %1 E%2 %3"}},
    {"mark_watched", {"Mark as watched", "Marquer comme vu", "Markeren als bekeken", "Marcar como visto", "تعليم كمشاهَد"}},
    {"mark_unwatched", {"Mark as unwatched", "Marquer comme non vu", "Markeren als niet bekeken", "Marcar como no visto", "تعليم كغير مشاهَد"}},
    {"recently_watched", {"Recently Watched", "Vus récemment", "Recent bekeken", "Vistos recientemente", "شوهد مؤخراً"}},
    // Player.
    {"play_pause", {"Play or pause", "Lecture ou pause", "Afspelen of pauzeren", "Reproducir o pausar", "تشغيل أو إيقاف مؤقت"}},
    {"rewind_10", {"Back 10 seconds", "Reculer de 10 secondes", "10 seconden terug", "Retroceder 10 segundos", "رجوع 10 ثوانٍ"}},
    {"forward_10", {"Forward 10 seconds", "Avancer de 10 secondes", "10 seconden vooruit", "Avanzar 10 segundos", "تقديم 10 ثوانٍ"}},
    {"seconds_short", {"10s", "10 s", "10 s", "10 s", "10 ث"}},
    {"audio_subtitles", {"Audio & Subtitles", "Audio et sous-titres", "Audio en ondertitels", "Audio y subtítulos", "الصوت والترجمة"}},
    {"full_screen", {"Full screen", "Plein écran", "Volledig scherm", "Pantalla completa", "ملء الشاشة"}},
    {"leave_full_screen", {"Leave full screen", "Quitter le plein écran", "Volledig scherm verlaten", "Salir de pantalla completa", "الخروج من ملء الشاشة"}},
    {"aspect_ratio", {"Aspect ratio", "Format d'image", "Beeldverhouding", "Relación de aspecto", "نسبة العرض"}},
    // Short: the player's bar has little room for it.
    {"ar_default", {"Default", "Auto", "Auto", "Auto", "تلقائي"}},
    {"ar_fill", {"Fill", "Remplir", "Vullen", "Rellenar", "ملء"}},
    {"volume", {"Volume", "Volume", "Volume", "Volumen", "مستوى الصوت"}},
    {"position", {"Position", "Position", "Positie", "Posición", "الموضع"}},
    {"reconnecting", {"Reconnecting...", "Reconnexion...", "Opnieuw verbinden...", "Reconectando...", "جاري إعادة الاتصال..."}},
    {"stream_unavailable", {"Stream unavailable", "Flux indisponible", "Stream niet beschikbaar", "Transmisión no disponible", "البث غير متاح"}},
    {"audio_header", {"AUDIO", "AUDIO", "AUDIO", "AUDIO", "الصوت"}},
    {"subtitles_header", {"SUBTITLES", "SOUS-TITRES", "ONDERTITELS", "SUBTÍTULOS", "الترجمة"}},
    {"no_audio_tracks", {"No audio tracks", "Aucune piste audio", "Geen audiosporen", "Sin pistas de audio", "لا توجد مسارات صوت"}},
    {"disable", {"Disable", "Désactiver", "Uitschakelen", "Desactivar", "تعطيل"}},
    {"fullscreen_player", {"Fullscreen Player", "Lecteur plein écran", "Speler op volledig scherm", "Reproductor a pantalla completa", "المشغل بملء الشاشة"}},
    // Catch-up.
    {"from_the_start", {"From the start", "Depuis le début", "Vanaf het begin", "Desde el principio", "من البداية"}},
    {"live_short", {"LIVE", "DIRECT", "LIVE", "EN VIVO", "مباشر"}},
    {"back_to_live", {"Back to the live stream", "Retour au direct", "Terug naar live", "Volver al directo", "العودة إلى البث المباشر"}},
    {"archive_days_refused",
     {"This channel's archive (%1 days) cannot be played.", "L'archive de cette chaîne (%1 jours) ne peut pas être lue.",
      "Het archief van deze zender (%1 dagen) kan niet worden afgespeeld.",
      "El archivo de este canal (%1 días) no se puede reproducir.", "لا يمكن تشغيل أرشيف هذه القناة (%1 يوم)."}},
    {"archive_length_refused",
     {"This programme's length cannot be played from the archive.",
      "La durée de ce programme ne peut pas être lue depuis l'archive.",
      "De lengte van dit programma kan niet uit het archief worden afgespeeld.",
      "La duración de este programa no se puede reproducir desde el archivo.", "لا يمكن تشغيل مدة هذا البرنامج من الأرشيف."}},
    {"archive_window_refused",
     {"This programme is not in the channel's archive of %1 days.",
      "Ce programme n'est pas dans l'archive de %1 jours de la chaîne.",
      "Dit programma staat niet in het archief van %1 dagen van de zender.",
      "Este programa no está en el archivo de %1 días del canal.", "هذا البرنامج ليس ضمن أرشيف القناة لمدة %1 يوم."}},
    {"archive_no_address",
     {"This channel has no archive address.", "Cette chaîne n'a pas d'adresse d'archive.",
      "Deze zender heeft geen archiefadres.", "Este canal no tiene dirección de archivo.", "لا يوجد عنوان أرشيف لهذه القناة."}},
    {"archive_zone_refused",
     {"The server's time zone is not usable, so the archive cannot be asked for.",
      "Le fuseau horaire du serveur est inutilisable : l'archive ne peut pas être demandée.",
      "De tijdzone van de server is onbruikbaar, dus het archief kan niet worden opgevraagd.",
      "La zona horaria del servidor no es utilizable, así que no se puede pedir el archivo.",
      "المنطقة الزمنية للخادم غير صالحة، لذا لا يمكن طلب الأرشيف."}},
    // Settings page.
    {"count_word_channels", {"Channels", "Chaînes", "Kanalen", "Canales", "القنوات"}},
    {"count_word_movies", {"Movies", "Films", "Films", "Películas", "الأفلام"}},
    {"count_word_series", {"Series", "Séries", "Series", "Series", "المسلسلات"}},
    {"ms", {"%1 ms", "%1 ms", "%1 ms", "%1 ms", "%1 مللي ثانية"}},
    {"no_ms", {"-- ms", "-- ms", "-- ms", "-- ms", "-- مللي ثانية"}},
    // Login page.
    {"welcome_back", {"Welcome Back", "Bon retour", "Welkom terug", "Bienvenido de nuevo", "مرحباً بعودتك"}},
    {"tab_new_login", {"New Login", "Nouvelle connexion", "Nieuwe login", "Nuevo inicio de sesión", "تسجيل دخول جديد"}},
    {"tab_saved_profiles", {"Saved Profiles", "Profils enregistrés", "Opgeslagen profielen", "Perfiles guardados", "الملفات المحفوظة"}},
    {"add_playlist", {"Add Playlist", "Ajouter une playlist", "Afspeellijst toevoegen", "Añadir lista", "إضافة قائمة تشغيل"}},
    {"exit_application", {"Exit Application", "Quitter l'application", "Programma afsluiten", "Salir de la aplicación", "الخروج من التطبيق"}},
    {"profile_name_optional", {"Profile Name (Optional)", "Nom du profil (facultatif)", "Profielnaam (optioneel)", "Nombre del perfil (opcional)", "اسم الملف الشخصي (اختياري)"}},
    {"server_url_hint", {"Messages URL (http://provider.example:port)", "Adresse du serveur (http://provider.example:port)", "Serveradres (http://provider.example:port)", "URL del servidor (http://provider.example:port)", "عنوان الخادم (http://provider.example:port)"}},
    {"username", {"Username", "Nom d'utilisateur", "Gebruikersnaam", "Usuario", "اسم المستخدم"}},
    {"password", {"Password", "Mot de passe", "Wachtwoord", "Contraseña", "كلمة المرور"}},
    {"or_import_m3u", {"--- OR Import M3U ---", "--- OU importer un M3U ---", "--- OF M3U importeren ---", "--- O importar M3U ---", "--- أو استيراد M3U ---"}},
    {"paste_m3u", {"Paste M3U URL or Content here", "Collez ici l'adresse ou le contenu M3U", "Plak hier de M3U-link of -inhoud", "Pega aquí la URL o el contenido M3U", "الصق رابط M3U أو محتواه هنا"}},
    {"login", {"Login", "Connexion", "Inloggen", "Iniciar sesión", "تسجيل الدخول"}},
    {"connect", {"CONNECT", "CONNEXION", "VERBINDEN", "CONECTAR", "اتصال"}},
    {"playlist_name_optional", {"Playlist Name (Optional)", "Nom de la playlist (facultatif)", "Naam afspeellijst (optioneel)", "Nombre de la lista (opcional)", "اسم قائمة التشغيل (اختياري)"}},
    {"playlist_link_hint", {"Playlist link (http/https) or file", "Lien de playlist (http/https) ou fichier", "Afspeellijstlink (http/https) of bestand", "Enlace de lista (http/https) o archivo", "رابط قائمة التشغيل (http/https) أو ملف"}},
    {"browse", {"Browse...", "Parcourir...", "Bladeren...", "Examinar...", "استعراض..."}},
    {"choose_playlist", {"Choose a Playlist", "Choisir une playlist", "Kies een afspeellijst", "Elegir una lista", "اختر قائمة تشغيل"}},
    {"playlist_files", {"Playlists (*.m3u *.m3u8);;All Files (*)", "Playlists (*.m3u *.m3u8);;Tous les fichiers (*)", "Afspeellijsten (*.m3u *.m3u8);;Alle bestanden (*)", "Listas (*.m3u *.m3u8);;Todos los archivos (*)", "قوائم التشغيل (*.m3u *.m3u8);;كل الملفات (*)"}},
    {"guide_link_optional", {"Guide (XMLTV) link (Optional)", "Lien du guide (XMLTV) (facultatif)", "Gidslink (XMLTV) (optioneel)", "Enlace de la guía (XMLTV) (opcional)", "رابط الدليل (XMLTV) (اختياري)"}},
    {"new_profile", {"New Profile", "Nouveau profil", "Nieuw profiel", "Nuevo perfil", "ملف شخصي جديد"}},
    {"new_playlist", {"New Playlist", "Nouvelle playlist", "Nieuwe afspeellijst", "Nueva lista", "قائمة تشغيل جديدة"}},
    {"confirm_delete", {"Confirm Delete", "Confirmer la suppression", "Verwijderen bevestigen", "Confirmar eliminación", "تأكيد الحذف"}},
    {"confirm_delete_msg", {"Are you sure you want to delete this profile?", "Voulez-vous vraiment supprimer ce profil ?", "Weet je zeker dat je dit profiel wilt verwijderen?", "¿Seguro que quieres eliminar este perfil?", "هل أنت متأكد أنك تريد حذف هذا الملف الشخصي؟"}},
    {"error", {"Error", "Erreur", "Fout", "Error", "خطأ"}},
    {"login_error", {"Login Error", "Erreur de connexion", "Inlogfout", "Error de inicio de sesión", "خطأ في تسجيل الدخول"}},
    {"bad_m3u", {"Could not parse M3U content.", "Impossible de lire le contenu M3U.", "Kan de M3U-inhoud niet lezen.", "No se pudo leer el contenido M3U.", "تعذر تحليل محتوى M3U."}},
    {"fill_all_fields", {"Please fill in all fields.", "Veuillez remplir tous les champs.", "Vul alle velden in.", "Rellena todos los campos.", "يرجى ملء جميع الحقول."}},
    {"database_error", {"Database Error: %1", "Erreur de base de données : %1", "Databasefout: %1", "Error de base de datos: %1", "خطأ في قاعدة البيانات: %1"}},
    {"authenticating", {"Authenticating...", "Authentification...", "Aanmelden...", "Autenticando...", "جاري المصادقة..."}},
    {"connected", {"CONNECTED!", "CONNECTÉ !", "VERBONDEN!", "¡CONECTADO!", "تم الاتصال!"}},
    {"connection_rejected", {"CONNECTION REJECTED", "CONNEXION REFUSÉE", "VERBINDING GEWEIGERD", "CONEXIÓN RECHAZADA", "تم رفض الاتصال"}},
    {"auth_failed", {"Authentication failed: %1", "Échec de l'authentification : %1", "Aanmelden mislukt: %1", "Error de autenticación: %1", "فشلت المصادقة: %1"}},
    {"need_playlist", {"Please enter a playlist link or choose a file.", "Saisissez un lien de playlist ou choisissez un fichier.", "Voer een afspeellijstlink in of kies een bestand.", "Introduce un enlace de lista o elige un archivo.", "يرجى إدخال رابط قائمة تشغيل أو اختيار ملف."}},
    {"bad_playlist", {"The playlist must be an http or https link or an existing file.", "La playlist doit être un lien http ou https ou un fichier existant.", "De afspeellijst moet een http- of https-link of een bestaand bestand zijn.", "La lista debe ser un enlace http o https o un archivo existente.", "يجب أن تكون قائمة التشغيل رابط http أو https أو ملفاً موجوداً."}},
    {"bad_guide_link", {"The guide link must be an http or https link.", "Le lien du guide doit être un lien http ou https.", "De gidslink moet een http- of https-link zijn.", "El enlace de la guía debe ser http o https.", "يجب أن يكون رابط الدليل رابط http أو https."}},
    {"playlist_instead", {"This is a playlist without a server account. Add it as a playlist profile instead?", "Il s'agit d'une playlist sans compte serveur. L'ajouter plutôt comme profil de playlist ?", "Dit is een afspeellijst zonder serveraccount. In plaats daarvan als afspeellijstprofiel toevoegen?", "Es una lista sin cuenta de servidor. ¿Añadirla como perfil de lista?", "هذه قائمة تشغيل بدون حساب خادم. هل تريد إضافتها كملف قائمة تشغيل بدلاً من ذلك؟"}},
    {"jump_digits", {"Names beginning with a digit", "Noms commençant par un chiffre", "Namen die met een cijfer beginnen", "Nombres que empiezan por un número", "أسماء تبدأ برقم"}},
    {"recently_watched_row", {"RECENTLY WATCHED", "VUS RÉCEMMENT", "RECENT BEKEKEN", "VISTOS RECIENTEMENTE", "شوهد مؤخراً"}},
    // Start-up, before any profile is chosen.
    {"already_running_title", {"Tavik Already Running", "Tavik est déjà ouvert", "Tavik draait al", "Tavik ya está en ejecución", "Tavik قيد التشغيل بالفعل"}},
    {"already_running", {"Tavik is already running with this data directory. Only one copy may use it at a time.", "Tavik est déjà ouvert avec ce dossier de données. Une seule copie peut l'utiliser à la fois.", "Tavik draait al met deze gegevensmap. Slechts één exemplaar kan hem tegelijk gebruiken.", "Tavik ya se está ejecutando con esta carpeta de datos. Solo una copia puede usarla a la vez.", "Tavik قيد التشغيل بالفعل بمجلد البيانات هذا. لا يمكن إلا لنسخة واحدة استخدامه في كل مرة."}},
    {"store_unusable_title", {"Profile Database Unusable", "Base de profils inutilisable", "Profieldatabase onbruikbaar", "Base de datos de perfiles inutilizable", "قاعدة بيانات الملفات الشخصية غير صالحة للاستخدام"}},
    {"store_unusable", {"Tavik cannot use its profile database: %1.\n\nThe file is left as it was.", "Tavik ne peut pas utiliser sa base de profils : %1.\n\nLe fichier est laissé tel quel.", "Tavik kan zijn profieldatabase niet gebruiken: %1.\n\nHet bestand blijft zoals het was.", "Tavik no puede usar su base de datos de perfiles: %1.\n\nEl archivo se deja como estaba.", "لا يستطيع Tavik استخدام قاعدة بيانات الملفات الشخصية: %1.\n\nتُرك الملف كما كان."}},
    {"store_move_aside", {" You can quit, or move it aside as %1.damaged-<date>-<time> and start with a new, empty one.", " Vous pouvez quitter, ou le mettre de côté sous le nom %1.damaged-<date>-<time> et repartir d'une base neuve et vide.", " U kunt afsluiten, of het opzijzetten als %1.damaged-<date>-<time> en met een nieuwe, lege beginnen.", " Puedes salir, o apartarlo como %1.damaged-<date>-<time> y empezar con uno nuevo y vacío.", " يمكنك الخروج، أو نقله جانباً باسم %1.damaged-<date>-<time> والبدء بملف جديد فارغ."}},
    {"quit", {"Quit", "Quitter", "Afsluiten", "Salir", "خروج"}},
    {"start_new_file", {"Start With a New File", "Repartir d'un fichier neuf", "Met een nieuw bestand beginnen", "Empezar con un archivo nuevo", "البدء بملف جديد"}},
    {"store_cannot_start", {"A new profile database cannot be started: %1.", "Impossible de créer une nouvelle base de profils : %1.", "Er kan geen nieuwe profieldatabase worden gestart: %1.", "No se puede crear una nueva base de datos de perfiles: %1.", "تعذر بدء قاعدة بيانات جديدة للملفات الشخصية: %1."}},
    // What the background workers report, in English as they send it (see tr_message).
    {"msg_invalid_credentials", {"Invalid credentials", "Identifiants invalides", "Ongeldige inloggegevens", "Credenciales no válidas", "بيانات الدخول غير صالحة"}},
    {"msg_sync_rejected", {"Authentication failed.", "Échec de l'authentification.", "Aanmelden mislukt.", "Error de autenticación.", "فشلت المصادقة."}},
    {"msg_sync_failed", {"Sync failed: %1", "Échec de la synchronisation : %1", "Synchronisatie mislukt: %1", "Error de sincronización: %1", "فشلت المزامنة: %1"}},
    {"msg_guide_failed", {"Guide update failed: %1", "Échec de la mise à jour du guide : %1", "Gids bijwerken mislukt: %1", "Error al actualizar la guía: %1", "فشل تحديث الدليل: %1"}},
    {"msg_server_status", {"Server returned status %1", "Le serveur a répondu avec le statut %1", "De server gaf status %1", "El servidor devolvió el estado %1", "أعاد الخادم الحالة %1"}},
    {"msg_answered_status", {"%1: the server answered with status %2", "%1 : le serveur a répondu avec le statut %2", "%1: de server antwoordde met status %2", "%1: el servidor respondió con el estado %2", "%1: أجاب الخادم بالحالة %2"}},
    {"msg_no_reply", {"%1: no reply", "%1 : aucune réponse", "%1: geen antwoord", "%1: sin respuesta", "%1: لا يوجد رد"}},
    {"msg_read_timeout", {"Read timed out. (read timeout=%1)", "Délai de lecture dépassé. (délai : %1 s)", "Lezen duurde te lang. (time-out: %1 s)", "Tiempo de lectura agotado. (límite: %1 s)", "انتهت مهلة القراءة. (المهلة: %1 ث)"}},
    {"msg_reply_too_large", {"Reply too large: more than %1 after decoding", "Réponse trop volumineuse : plus de %1 après décodage", "Antwoord te groot: meer dan %1 na decoderen", "Respuesta demasiado grande: más de %1 tras descodificar", "الرد كبير جداً: أكثر من %1 بعد فك الترميز"}},
    {"msg_not_http", {"not an http or https address", "pas une adresse http ou https", "geen http- of https-adres", "no es una dirección http o https", "ليس عنوان http أو https"}},
    {"msg_guide_unreadable", {"The guide could not be read.", "Le guide n'a pas pu être lu.", "De gids kon niet worden gelezen.", "No se pudo leer la guía.", "تعذرت قراءة الدليل."}},
    {"msg_playlist_too_large", {"The playlist is larger than %1.", "La playlist dépasse %1.", "De afspeellijst is groter dan %1.", "La lista supera %1.", "قائمة التشغيل أكبر من %1."}},
    {"msg_playlist_too_many", {"The playlist lists more than %1 streams.", "La playlist contient plus de %1 flux.", "De afspeellijst bevat meer dan %1 streams.", "La lista contiene más de %1 emisiones.", "تحتوي قائمة التشغيل على أكثر من %1 بث."}},
    {"msg_playlist_status", {"The playlist could not be downloaded: the server answered with status %1.", "La playlist n'a pas pu être téléchargée : le serveur a répondu avec le statut %1.", "De afspeellijst kon niet worden gedownload: de server antwoordde met status %1.", "No se pudo descargar la lista: el servidor respondió con el estado %1.", "تعذر تنزيل قائمة التشغيل: أجاب الخادم بالحالة %1."}},
    {"msg_playlist_download", {"The playlist could not be downloaded: %1", "La playlist n'a pas pu être téléchargée : %1", "De afspeellijst kon niet worden gedownload: %1", "No se pudo descargar la lista: %1", "تعذر تنزيل قائمة التشغيل: %1"}},
    {"msg_playlist_missing", {"The playlist file does not exist: %1", "Le fichier de playlist n'existe pas : %1", "Het afspeellijstbestand bestaat niet: %1", "El archivo de lista no existe: %1", "ملف قائمة التشغيل غير موجود: %1"}},
    {"msg_playlist_unreadable", {"The playlist file cannot be read: %1", "Le fichier de playlist ne peut pas être lu : %1", "Het afspeellijstbestand kan niet worden gelezen: %1", "No se puede leer el archivo de lista: %1", "تعذرت قراءة ملف قائمة التشغيل: %1"}},
    {"msg_playlist_location", {"The playlist's location is neither a link nor a file.", "L'emplacement de la playlist n'est ni un lien ni un fichier.", "De locatie van de afspeellijst is geen link en geen bestand.", "La ubicación de la lista no es un enlace ni un archivo.", "موقع قائمة التشغيل ليس رابطاً ولا ملفاً."}},
    {"msg_playlist_empty", {"The playlist is empty.", "La playlist est vide.", "De afspeellijst is leeg.", "La lista está vacía.", "قائمة التشغيل فارغة."}},
    {"msg_not_playlist", {"The text is not a playlist.", "Le texte n'est pas une playlist.", "De tekst is geen afspeellijst.", "El texto no es una lista.", "النص ليس قائمة تشغيل."}},
    {"msg_playlist_no_streams", {"The playlist lists no streams.", "La playlist ne contient aucun flux.", "De afspeellijst bevat geen streams.", "La lista no contiene emisiones.", "لا تحتوي قائمة التشغيل على أي بث."}},
    {"msg_playlist_binary", {"The playlist holds binary data.", "La playlist contient des données binaires.", "De afspeellijst bevat binaire gegevens.", "La lista contiene datos binarios.", "تحتوي قائمة التشغيل على بيانات ثنائية."}},
};

// Turns the rows by language into a table for each code. Because each row is inserted for each
// language, the tables hold the same keys: a key unknown in one language is unknown in the others
// too.
QHash<QString, Table> build() {
  QHash<QString, Table> out;
  // One index serves both kCodes and Row::texts, which is why their sizes and order have to agree.
  for (std::size_t lang = 0; lang < kCodes.size(); ++lang) {
    // The subscript creates the empty table on first access. The reference is used only until the
    // next pass, because adding another language to the outer hash may move its entries and leave
    // older references dangling.
    Table& table = out[QString::fromLatin1(kCodes[lang])];
    // Keys are ASCII, so Latin-1 is enough for them, while the texts hold accents and Arabic and
    // need UTF-8. Inserting an existing key overwrites its text, so among duplicates the last row
    // counts.
    for (const Row& row : kRows) table.insert(QString::fromLatin1(row.key), QString::fromUtf8(row.texts[lang]));
  }
  return out;
}

// Keys whose English text is a worker's report, as tr_message reads it.
bool is_message_key(const QString& key) {
  // Only these rows become patterns for reports. A label such as "ERROR: %1" under "status_error"
  // stays out, so text that merely resembles a label is not rewritten. A row for a new worker
  // report therefore needs one of the two prefixes, or its key added here; without that it can be
  // fetched with tr but tr_message won't recognise it.
  return key.startsWith(QLatin1String("msg_")) || key.startsWith(QLatin1String("reach_")) ||
         key == QLatin1String("cannot_reach_server");
}

// One report form: its English text as an anchored pattern, the slot number of
// each captured value, and how much fixed text it has before its first value
// and in all. Reports nest as "outer: inner", so the longest opening is tried
// first ("Sync failed: %1" before "%1: no reply"), then the most fixed text
// ("...: the server answered with status %1." before "...: %1").
struct MessageForm {
  // The key is kept instead of a translated text, so the forms hold for whatever language is
  // current when a report is translated.
  QString key;
  // Matches the English wording only, case included. Its capture groups are exactly the
  // placeholders, since the fixed text around them is escaped.
  QRegularExpression pattern;
  // Runs parallel to the capture groups: entry 0 belongs to group 1, entry 1 to group 2. For "%1:
  // the server answered with status %2" it holds 1 and 2; for a text without placeholders it is
  // empty.
  QList<int> slot_numbers;
  // Length of the text before the first placeholder: 13 for "Sync failed: %1", 0 for "%1: no
  // reply". A form without placeholders counts its whole length, so "no reply" has 8.
  qsizetype opening = 0;
  // Length of all the fixed text, placeholders excluded. It decides only between forms with equal
  // openings: "%1: the server answered with status %2" has 34 and "%1: no reply" has 10, both with
  // an opening of 0.
  qsizetype literal = 0;
};

// Compiles the patterns once, on the first report, and hands out the same sorted list afterwards.
// Nothing in it depends on the current language, so set_language does not have to rebuild it.
const std::vector<MessageForm>& message_forms() {
  static const std::vector<MessageForm> forms = [] {
    std::vector<MessageForm> out;
    // Accepts the same placeholders as fill, one digit from 1 to 9. The two must agree, or a value
    // captured here could not be put back there.
    const QRegularExpression slot(QStringLiteral("%([1-9])"));
    for (const Row& row : kRows) {
      MessageForm form;
      form.key = QString::fromLatin1(row.key);
      if (!is_message_key(form.key)) continue;
      // Column 0 is English, the language in which the workers report.
      const QString english = QString::fromUtf8(row.texts[0]);
      // Together with the closing anchor this keeps a form from matching inside a longer text. "no
      // reply" must not match "x: no reply", which belongs to the form that captures "x".
      QString re = QStringLiteral("^");
      // Position just after the last placeholder handled, where the next piece of fixed text
      // begins. It stays 0 when the text has no placeholder.
      qsizetype at = 0;
      // Walks the placeholders from left to right, so the groups are numbered in the order in
      // which they stand in the English text, whatever digits they carry.
      for (auto it = slot.globalMatch(english); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        // The fixed text between the previous placeholder and this one. It is empty when the text
        // starts with a placeholder, as in "%1: no reply", and that is what gives such a form an
        // opening of 0.
        const QString piece = english.mid(at, m.capturedStart() - at);
        // Escaping is needed because the texts contain characters with a meaning in patterns, such
        // as the dot and parentheses in "Read timed out. (read timeout=%1)". The group takes at
        // least one character, so "Sync failed: " with nothing after it is not recognised and
        // comes back as it was. It takes as few as it can, yet the closing anchor stretches it
        // when needed: "a: no reply: no reply" captures "a: no reply".
        re += QRegularExpression::escape(piece) + QStringLiteral("(.+?)");
        // Must run before the slot number is appended below, since the empty list is what marks
        // the first placeholder.
        if (form.slot_numbers.isEmpty()) form.opening = piece.size();
        form.literal += piece.size();
        // The group can hold only a digit from 1 to 9, so the conversion cannot fail and the
        // number minus one is a valid list index later on.
        form.slot_numbers << m.captured(1).toInt();
        at = m.capturedEnd();
      }
      // Adds the text after the last placeholder, such as the ")" that closes the read timeout
      // report. Without placeholders this is the whole text, and the form matches just that fixed
      // sentence.
      re += QRegularExpression::escape(english.mid(at)) + QStringLiteral("$");
      form.literal += english.size() - at;
      // A sentence without placeholders is all opening. Ranking it by its full length puts it
      // ahead of shorter openings, so "Authentication failed." is tried with 22 and not after the
      // forms that start with a value.
      if (form.slot_numbers.isEmpty()) form.opening = form.literal;
      // By default a dot does not match a line break. The option lets a captured value run over
      // several lines, so a report that quotes a multi-line error is still recognised as one.
      form.pattern = QRegularExpression(re, QRegularExpression::DotMatchesEverythingOption);
      // The form is given away here; the next pass starts with a new one, so no slot numbers or
      // counts carry over.
      out.push_back(std::move(form));
    }
    // Larger values come first, and a stable sort leaves full ties in table order, so the choice
    // does not vary between runs. The order decides results: "The playlist could not be
    // downloaded: the server answered with status %1." has an opening of 70 and precedes "The
    // playlist could not be downloaded: %1" with 38. The other way round, the shorter form would
    // capture "the server answered with status 404.", which no form recognises, and that half
    // would stay English.
    std::stable_sort(out.begin(), out.end(), [](const MessageForm& a, const MessageForm& b) {
      return a.opening != b.opening ? a.opening > b.opening : a.literal > b.literal;
    });
    return out;
  }();
  return forms;
}

// Uses the first form that matches, in the order message_forms gives, and calls itself on each
// captured value. In French, "Sync failed: x: no reply" matches the form for "Sync failed: %1" and
// captures "x: no reply". That matches "%1: no reply" with "x", which matches nothing and stays.
// The results are put together from the inside out: "x : aucune réponse", then "Échec de la
// synchronisation : x : aucune réponse".
QString translate_message(const QString& text, int depth) {
  // Depths 0 to 4 are translated, so at most five nested reports are taken apart and whatever is
  // left inside the fifth is returned in English. The limit bounds the recursion, and with it the
  // number of patterns tried, for a long text made of repeated openings.
  if (depth > 4 || text.isEmpty()) return text;
  for (const MessageForm& form : message_forms()) {
    // A form matches the English wording even when another language is current; the language comes
    // in only when tr is called below.
    const QRegularExpressionMatch m = form.pattern.match(text);
    if (!m.hasMatch()) continue;
    QStringList args;
    // Entry i belongs to capture group i + 1, because group 0 is the whole match.
    for (qsizetype i = 0; i < form.slot_numbers.size(); ++i) {
      // The placeholder's number, counted from 1, sets the position in the list, not the order of
      // capture. The list is padded with empty strings first, so a text with %2 ahead of %1 would
      // fill position 1 and then position 0 without indexing past the end.
      const int n = form.slot_numbers.at(i);
      while (args.size() < n) args << QString();
      // A value may be a report of its own. "Cannot reach the server: connection refused" captures
      // "connection refused", which has its own row, so Dutch gives "Server niet bereikbaar:
      // verbinding geweigerd". Names, numbers and other values that match no form come back
      // unchanged.
      args[n - 1] = translate_message(m.captured(int(i) + 1), depth + 1);
    }
    // The translation may place the values in another order, because fill goes by number. The key
    // was taken from the table, so tr finds a text for it in each language.
    return fill(tr(form.key), args);
  }
  // No form fits, so the text is returned as it came. This is the normal end for captured names
  // and numbers, and it also means that an unknown report is shown in its own wording instead of
  // being lost.
  return text;
}

// Read and written on the user-interface thread only.
QString g_current = QStringLiteral("en");

}  // namespace

// Builds the tables on the first call and keeps them until the program ends. Initialisation of a
// local static runs once even if two threads make the first call together. The returned reference
// stays valid, and its contents do not change when the language does.
const QHash<QString, Table>& TRANSLATIONS() {
  static const QHash<QString, Table> table = build();
  return table;
}

// A code that is not in the table is ignored and the current language kept, so g_current is always
// one of the five codes. The comparison is exact: "fr" is accepted, "FR" and "fr_FR" are not.
// Nobody is told of the change, and strings already obtained from tr keep their old language until
// the caller asks for them again.
void set_language(const QString& lang_code) {
  if (TRANSLATIONS().contains(lang_code)) g_current = lang_code;
}

// Gives "en" until set_language has accepted another code. The result is a copy, so a caller can
// hold it, change the language and restore it later.
QString get_language() { return g_current; }

// Returns the text for the key in the current language, or the key itself when there is no such
// row, so a mistyped key shows up on screen as its own name. Placeholders are left in: with
// English current, "n_items" gives "%1 items", and the caller passes that to fill with the count.
QString tr(const QString& key) {
  const auto& all = TRANSLATIONS();
  auto lang = all.constFind(g_current);
  // One branch of the condition is a temporary, so the whole expression gives a table by value.
  // Binding it to a const reference keeps it alive to the end of the function, which the iterator
  // below relies on.
  const Table& table = lang != all.constEnd() ? *lang : all.value(QStringLiteral("en"));
  auto it = table.constFind(key);
  // The text is copied into the result before the table reference goes out of scope, so the caller
  // holds nothing that points into it.
  return it != table.constEnd() ? *it : key;
}

// Replaces %1 to %9 in a single pass over the pattern, and what it inserts is not scanned again. A
// value may therefore contain percent signs: "Season %1 | Episode %2" with "%2" and "5" gives
// "Season %2 | Episode 5", where replacing one placeholder after another would put the 5 in both
// places. The same number may occur more than once, and values without a placeholder are dropped.
QString fill(const QString& pattern, const QStringList& args) {
  QString out;
  // Only a first estimate: the string grows by itself when the values are longer than their
  // placeholders.
  out.reserve(pattern.size());
  for (qsizetype i = 0; i < pattern.size(); ++i) {
    const QChar c = pattern.at(i);
    // The bounds test comes before the next character is read, so a percent sign at the very end
    // is ordinary text. "Guide: %1 %" with "42" gives "Guide: 42 %". Only one digit is read, so
    // "%10" means the first value followed by a 0.
    if (c == u'%' && i + 1 < pattern.size() && pattern.at(i + 1) >= u'1' &&
        pattern.at(i + 1) <= u'9') {
      // Turns the digit into a list index: "%1" gives 0 and "%9" gives 8.
      const int n = pattern.at(i + 1).unicode() - u'1';
      // When the list is too short the placeholder is left in the text. "Connections: %1 / %2"
      // with the single value "1" gives "Connections: 1 / %2". An empty value that is present does
      // replace its placeholder, with nothing.
      if (n < args.size()) {
        out += args.at(n);
        // Steps over the digit, and the loop's own increment steps over the percent sign. Without
        // it the digit would be copied after the value, and "%1" with "42" would give "421".
        ++i;
        continue;
      }
    }
    // Reached by ordinary characters, by a percent sign that starts no placeholder and by one
    // whose value is missing. In the last case the digit follows on the next pass, so the
    // placeholder survives whole.
    out += c;
  }
  return out;
}

// Entry point for texts that arrive as finished English sentences instead of keys. It reads the
// current language through tr, so it belongs on the user-interface thread, after the report has
// been handed over. An empty or unrecognised text comes back unchanged, and callers need not check
// first whether a text is a known report.
QString tr_message(const QString& english) { return translate_message(english, 0); }

}  // namespace loc
