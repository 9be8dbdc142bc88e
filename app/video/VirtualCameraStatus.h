#pragma once
// The camera extension's state as the virtual camera manager reports it: not installed,
// installing, awaiting approval, installed, or an error with the system's text. Never stored.
#include <QMetaType>
#include <QObject>
#include <QString>
#include <string>

namespace orvella {

class VirtualCameraStatus {
  Q_GADGET
  Q_PROPERTY(Kind kind READ kind)
  Q_PROPERTY(QString message READ message)

 public:
  enum class Kind { notInstalled, installing, awaitingApproval, installed, error };
  Q_ENUM(Kind)

  VirtualCameraStatus() = default;
  static VirtualCameraStatus notInstalled() { return VirtualCameraStatus(Kind::notInstalled); }
  static VirtualCameraStatus installing() { return VirtualCameraStatus(Kind::installing); }
  static VirtualCameraStatus awaitingApproval() { return VirtualCameraStatus(Kind::awaitingApproval); }
  static VirtualCameraStatus installed() { return VirtualCameraStatus(Kind::installed); }
  static VirtualCameraStatus error(std::string message) { return VirtualCameraStatus(Kind::error, std::move(message)); }

  Kind kind() const { return kind_; }
  // The error's text (shown verbatim by the panel); empty for the other cases.
  const std::string& errorMessage() const { return message_; }
  QString message() const { return QString::fromStdString(message_); }

  // Same case, and equal texts for errors.
  friend bool operator==(const VirtualCameraStatus&, const VirtualCameraStatus&) = default;

 private:
  explicit VirtualCameraStatus(Kind kind, std::string message = {}) : kind_(kind), message_(std::move(message)) {}
  Kind kind_ = Kind::notInstalled;
  std::string message_;
};

}  // namespace orvella

Q_DECLARE_METATYPE(orvella::VirtualCameraStatus)
