#pragma once
// Login page with saved profiles, and the thread that checks credentials.
#include <QThread>
#include <QVariantMap>
#include <QWidget>

// One credential check against the provider. `result` is emitted exactly once.
class AuthThread : public QThread {
  Q_OBJECT
 public:
  AuthThread(QString url, QString username, QString password, QObject* parent = nullptr);

 Q_SIGNALS:
  void result(bool success, const QVariantMap& auth_data, const QString& error_msg);

 protected:
  void run() override;

 private:
  QString url_;
  QString username_;
  QString password_;
};

// Placeholder with the members the window uses.
class LoginWidget : public QWidget {
  Q_OBJECT
 public:
  explicit LoginWidget(QWidget* parent = nullptr);

 Q_SIGNALS:
  void login_successful(const QVariantMap& profile);
};
