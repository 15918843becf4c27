/*
 * Builds errors as shared Info records and walks their chains. Each factory fills a fresh record
 * and hands it over as pointer to const, so its address serves as the error's identity.
 */
#include "base/error.h"

namespace base {

Error Error::New(std::string text) {
  auto info = std::make_shared<Info>();
  info->text = std::move(text);
  return Error(std::move(info));
}

Error Error::WithCode(std::string text, int code) {
  auto info = std::make_shared<Info>();
  info->text = std::move(text);
  info->code = code;
  return Error(std::move(info));
}

Error Error::Wrap(std::string text, Error cause) {
  auto info = std::make_shared<Info>();
  info->text = std::move(text);
  // Read before the move below, which empties `cause` and would leave the code 0.
  info->code = cause.Code();
  info->cause = std::move(cause.info_);
  return Error(std::move(info));
}

Error Error::WithDetail(std::string text, std::shared_ptr<const ErrorDetail> detail, int code) {
  auto info = std::make_shared<Info>();
  info->text = std::move(text);
  info->code = code;
  info->detail = std::move(detail);
  return Error(std::move(info));
}

Error Error::Cause() const { return info_ ? Error(info_->cause) : Error(); }

const std::string& Error::Text() const {
  // Static, so the returned reference stays valid for an empty error too.
  static const std::string kEmpty;
  return info_ ? info_->text : kEmpty;
}

bool Error::Is(const Error& target) const {
  // Without this line a null target would match nothing, not even another empty error.
  if (!target.info_) return !info_;
  for (const Info* i = info_.get(); i != nullptr; i = i->cause.get()) {
    if (i == target.info_.get()) return true;
  }
  return false;
}

}  // namespace base
