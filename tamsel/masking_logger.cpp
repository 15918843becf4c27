/*
 * Replaces registered secrets in log lines before an inner logger sees them. MaskingLogger formats
 * a line, has the shared SecretTexts mask it, and passes on either the original call or the masked
 * text.
 */
#include "tamsel/masking_logger.h"

#include <algorithm>

#include "base/format.h"
#include "base/secret_mask.h"

namespace tamsel {

void SecretTexts::Add(std::string secret) {
  if (secret.empty()) return;
  std::lock_guard<std::mutex> lock(mu_);
  if (std::find(secrets_.begin(), secrets_.end(), secret) != secrets_.end()) return;
  // Finds the first shorter secret and inserts before it: with lengths 10 and 3 stored, one of
  // length 5 goes between them.
  auto pos = std::find_if(secrets_.begin(), secrets_.end(),
                          [&](const std::string& s) { return s.size() < secret.size(); });
  secrets_.insert(pos, std::move(secret));
}

std::string SecretTexts::Mask(std::string_view text) const {
  std::string out(text);
  std::lock_guard<std::mutex> lock(mu_);
  for (const std::string& secret : secrets_) {
    // The search resumes behind the inserted mask. Otherwise a secret such as "*" would be found
    // again inside the mask and the loop would never end.
    for (size_t pos = out.find(secret); pos != std::string::npos;
         pos = out.find(secret, pos + base::kSecretMask.size())) {
      out.replace(pos, secret.size(), base::kSecretMask);
    }
  }
  return out;
}

bool SecretTexts::Empty() const {
  std::lock_guard<std::mutex> lock(mu_);
  return secrets_.empty();
}

MaskingLogger::MaskingLogger(std::shared_ptr<const SecretTexts> secrets,
                             std::shared_ptr<vesk::Logger> inner)
    : secrets_(std::move(secrets)), inner_(std::move(inner)) {}

bool MaskingLogger::Enabled(vesk::LogLevel level) const { return inner_->Enabled(level); }

void MaskingLogger::Log(vesk::LogLevel level, std::string_view format, base::FormatArgs args) {
  if (secrets_->Empty()) {
    inner_->Log(level, format, args);
    return;
  }
  const std::string line = base::VFormat(format, args);
  const std::string masked = secrets_->Mask(line);
  if (masked == line) {
    inner_->Log(level, format, args);
    return;
  }
  // The masked text becomes the format, so a "%" in it, as in "100%", must be escaped or it would
  // be read as a conversion without an argument.
  inner_->Log(level, base::EscapeFormat(masked), {});
}

}  // namespace tamsel
