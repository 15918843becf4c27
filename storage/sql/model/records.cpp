/*
 * Fills in keys and time stamps on records about to be written, and turns a stored actor into its
 * bus form. For the latter, ToAPI hands the JSON text in Config to ConfigEntries, which builds the
 * list entry by entry and gives up all of it at the first malformed one.
 */
#include "storage/sql/model/records.h"

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "zorv/errors.h"

namespace storage::sql::model {

void Base::BeforeInsert(zorv::DB&) {
  // An ID chosen by the caller is kept, so other records can refer to it before the insert.
  if (ID.IsZero()) {
    base::Result<UUID> id = vesk::api::UUIDV4();
    if (!id.ok()) {
      throw zorv::ProgrammingError(
          base::Format("Could not generate a UUID. Got err: %s", id.error()));
    }
    ID = *id;
  }
  // The clock is read twice, so a fresh record may have UpdatedAt slightly later than CreatedAt.
  CreatedAt = NowMicros();
  UpdatedAt = NullTime{NowMicros(), true};
}

void Base::BeforeUpdate(zorv::DB&) { UpdatedAt = NullTime{NowMicros(), true}; }

base::Result<std::vector<vesk::api::ConfigEntry>> Actor::ConfigEntries() const {
  std::vector<vesk::api::ConfigEntry> entries;
  if (Config.empty()) return entries;
  const nlohmann::json doc = nlohmann::json::parse(Config, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_array()) {
    return base::Error::New("actor config: not a JSON array of configuration entries");
  }
  for (const nlohmann::json& item : doc) {
    if (!item.is_object()) {
      return base::Error::New("actor config: an entry is not a JSON object");
    }
    vesk::api::ConfigEntry entry;
    for (auto [key, target] : {std::pair{"key", &entry.Key}, std::pair{"value", &entry.Value}}) {
      auto it = item.find(key);
      // A missing or null member leaves its field empty: {"key":"b"} gives Key "b" and Value "".
      if (it == item.end() || it->is_null()) continue;
      if (!it->is_string()) {
        return base::Error::New(
            base::Format("actor config: the %q of an entry is not a text", key));
      }
      *target = it->get<std::string>();
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

vesk::api::Actor Actor::ToAPI() const {
  vesk::api::Actor a;
  a.ID = ID;
  a.Name = Name;
  a.Kind = Kind;
  a.Status = Status;
  a.Roles = {Role};
  if (AccountID.Valid) a.AccountID = AccountID.UUID;
  a.LastSeen = LastSeen;
  a.Online = Online;
  a.Unresponsive = Unresponsive;
  base::Result<std::vector<vesk::api::ConfigEntry>> entries = ConfigEntries();
  if (entries.ok()) a.Config = std::move(*entries);
  return a;
}

}  // namespace storage::sql::model
