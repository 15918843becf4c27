// The mappers and models of account, actor, envelope, event and item.

#include "storage/sql/model/models.h"
#include "storage/sql/model/table_mapper_impl.h"

namespace storage::sql::model {

using detail::Col;
using detail::Form;

template <>
struct MapperTraits<Account> {
  static constexpr std::string_view kName = "model/Account";
  static constexpr std::string_view kRecord = "Account";
  static const sqlbuilder::TableDef& Table() { return AccountTable(); }
  static constexpr auto kKey = &Account::ID;
  static constexpr std::string_view kKeyColumn = "id";
  static constexpr bool kAutoIncrement = false;
  static constexpr auto kColumns = std::tuple{
      Col<&Account::Name>{"Name", "name"},
      Col<&Account::Type, Form::kTextForm>{"Type", "type"},
      Col<&Account::Status, Form::kTextForm>{"Status", "status"},
      Col<&Account::CSR>{"CSR", "csr"},
      Col<&Account::CSROrigin, Form::kTextForm>{"CSROrigin", "csr_origin"},
      Col<&Account::Cert>{"Cert", "cert"},
      Col<&Account::APIKey>{"APIKey", "api_key"},
      Col<&Account::ID>{"ID", "id"},
      Col<&Account::CreatedAt>{"CreatedAt", "created_at"},
      Col<&Account::UpdatedAt>{"UpdatedAt", "updated_at"},
  };
};

template class TableMapper<Account>;

AccountModel::AccountModel(std::shared_ptr<const AccountMapper> m)
    : TableModel(std::move(m)),
      Name(zorv::ScalarField(AccountTable().Column("name"))),
      Type(zorv::NewMarshaledScalarField(AccountTable().Column("type"))),
      Status(zorv::NewMarshaledScalarField(AccountTable().Column("status"))),
      CSR(zorv::ScalarField(AccountTable().Column("csr"))),
      CSROrigin(zorv::NewMarshaledScalarField(AccountTable().Column("csr_origin"))),
      Cert(zorv::ScalarField(AccountTable().Column("cert"))),
      APIKey(zorv::ScalarField(AccountTable().Column("api_key"))),
      ID(zorv::ScalarField(AccountTable().Column("id"))),
      CreatedAt(zorv::ScalarField(AccountTable().Column("created_at"))),
      UpdatedAt(zorv::ScalarField(AccountTable().Column("updated_at"))) {}

AccountModel NewAccountModel(zorv::Metadata& meta) {
  auto mapper = std::make_shared<const AccountMapper>();
  meta.AddMapper(mapper);
  return AccountModel(std::move(mapper));
}

template <>
struct MapperTraits<Actor> {
  static constexpr std::string_view kName = "model/Actor";
  static constexpr std::string_view kRecord = "Actor";
  static const sqlbuilder::TableDef& Table() { return ActorTable(); }
  static constexpr auto kKey = &Actor::ID;
  static constexpr std::string_view kKeyColumn = "id";
  static constexpr bool kAutoIncrement = false;
  static constexpr auto kColumns = std::tuple{
      Col<&Actor::Name>{"Name", "name"},
      Col<&Actor::AccountID>{"AccountID", "account_id"},
      Col<&Actor::Kind, Form::kTextForm>{"Kind", "kind"},
      Col<&Actor::Role>{"Role", "role"},
      Col<&Actor::Status, Form::kTextForm>{"Status", "status"},
      Col<&Actor::Online>{"Online", "online"},
      Col<&Actor::Unresponsive>{"Unresponsive", "unresponsive"},
      Col<&Actor::LastSeen>{"LastSeen", "last_seen"},
      Col<&Actor::Config>{"Config", "config"},
      Col<&Actor::ID>{"ID", "id"},
      Col<&Actor::CreatedAt>{"CreatedAt", "created_at"},
      Col<&Actor::UpdatedAt>{"UpdatedAt", "updated_at"},
  };
};

template class TableMapper<Actor>;

ActorModel::ActorModel(std::shared_ptr<const ActorMapper> m)
    : TableModel(std::move(m)),
      Name(zorv::ScalarField(ActorTable().Column("name"))),
      AccountID(zorv::ScalarField(ActorTable().Column("account_id"))),
      Kind(zorv::NewMarshaledScalarField(ActorTable().Column("kind"))),
      Role(zorv::ScalarField(ActorTable().Column("role"))),
      Status(zorv::NewMarshaledScalarField(ActorTable().Column("status"))),
      Online(zorv::ScalarField(ActorTable().Column("online"))),
      Unresponsive(zorv::ScalarField(ActorTable().Column("unresponsive"))),
      LastSeen(zorv::ScalarField(ActorTable().Column("last_seen"))),
      Config(zorv::ScalarField(ActorTable().Column("config"))),
      ID(zorv::ScalarField(ActorTable().Column("id"))),
      CreatedAt(zorv::ScalarField(ActorTable().Column("created_at"))),
      UpdatedAt(zorv::ScalarField(ActorTable().Column("updated_at"))) {}

ActorModel NewActorModel(zorv::Metadata& meta) {
  auto mapper = std::make_shared<const ActorMapper>();
  meta.AddMapper(mapper);
  return ActorModel(std::move(mapper));
}

template <>
struct MapperTraits<Envelope> {
  static constexpr std::string_view kName = "model/Envelope";
  static constexpr std::string_view kRecord = "Envelope";
  static const sqlbuilder::TableDef& Table() { return EnvelopeTable(); }
  static constexpr auto kKey = &Envelope::ID;
  static constexpr std::string_view kKeyColumn = "id";
  static constexpr bool kAutoIncrement = false;
  static constexpr auto kColumns = std::tuple{
      Col<&Envelope::TypesKnown>{"TypesKnown", "types_known"},
      Col<&Envelope::Status, Form::kTextForm>{"Status", "status"},
      Col<&Envelope::Error>{"Error", "error"},
      Col<&Envelope::ID>{"ID", "id"},
      Col<&Envelope::CreatedAt>{"CreatedAt", "created_at"},
      Col<&Envelope::UpdatedAt>{"UpdatedAt", "updated_at"},
  };
};

template class TableMapper<Envelope>;

EnvelopeModel::EnvelopeModel(std::shared_ptr<const EnvelopeMapper> m)
    : TableModel(std::move(m)),
      TypesKnown(zorv::ScalarField(EnvelopeTable().Column("types_known"))),
      Status(zorv::NewMarshaledScalarField(EnvelopeTable().Column("status"))),
      Error(zorv::ScalarField(EnvelopeTable().Column("error"))),
      ID(zorv::ScalarField(EnvelopeTable().Column("id"))),
      CreatedAt(zorv::ScalarField(EnvelopeTable().Column("created_at"))),
      UpdatedAt(zorv::ScalarField(EnvelopeTable().Column("updated_at"))) {}

EnvelopeModel NewEnvelopeModel(zorv::Metadata& meta) {
  auto mapper = std::make_shared<const EnvelopeMapper>();
  meta.AddMapper(mapper);
  return EnvelopeModel(std::move(mapper));
}

template <>
struct MapperTraits<Event> {
  static constexpr std::string_view kName = "model/Event";
  static constexpr std::string_view kRecord = "Event";
  static const sqlbuilder::TableDef& Table() { return EventTable(); }
  static constexpr auto kKey = &Event::ID;
  static constexpr std::string_view kKeyColumn = "id";
  static constexpr bool kAutoIncrement = true;
  static constexpr auto kColumns = std::tuple{
      Col<&Event::ID>{"ID", "id"},
      Col<&Event::EnvelopeID>{"EnvelopeID", "envelope_id"},
      Col<&Event::EventID>{"EventID", "event_id"},
      Col<&Event::EventType>{"EventType", "event_type"},
      Col<&Event::Status, Form::kTextForm>{"Status", "status"},
      Col<&Event::ItemCount>{"ItemCount", "item_count"},
      Col<&Event::Checksum>{"Checksum", "checksum"},
      Col<&Event::Validator>{"Validator", "validator"},
  };
};

template class TableMapper<Event>;

EventModel::EventModel(std::shared_ptr<const EventMapper> m)
    : TableModel(std::move(m)),
      ID(zorv::ScalarField(EventTable().Column("id"))),
      EnvelopeID(zorv::ScalarField(EventTable().Column("envelope_id"))),
      EventID(zorv::ScalarField(EventTable().Column("event_id"))),
      EventType(zorv::ScalarField(EventTable().Column("event_type"))),
      Status(zorv::NewMarshaledScalarField(EventTable().Column("status"))),
      ItemCount(zorv::ScalarField(EventTable().Column("item_count"))),
      Checksum(zorv::ScalarField(EventTable().Column("checksum"))),
      Validator(zorv::ScalarField(EventTable().Column("validator"))) {}

EventModel NewEventModel(zorv::Metadata& meta) {
  auto mapper = std::make_shared<const EventMapper>();
  meta.AddMapper(mapper);
  return EventModel(std::move(mapper));
}

template <>
struct MapperTraits<Item> {
  static constexpr std::string_view kName = "model/Item";
  static constexpr std::string_view kRecord = "Item";
  static const sqlbuilder::TableDef& Table() { return ItemTable(); }
  static constexpr auto kKey = &Item::ID;
  static constexpr std::string_view kKeyColumn = "id";
  static constexpr bool kAutoIncrement = true;
  static constexpr auto kColumns = std::tuple{
      Col<&Item::ID>{"ID", "id"},          Col<&Item::EventID>{"EventID", "event_id"},
      Col<&Item::Batch>{"Batch", "batch"}, Col<&Item::Index>{"Index", "index_"},
      Col<&Item::Data>{"Data", "data"},
  };
};

template class TableMapper<Item>;

ItemModel::ItemModel(std::shared_ptr<const ItemMapper> m)
    : TableModel(std::move(m)),
      ID(zorv::ScalarField(ItemTable().Column("id"))),
      EventID(zorv::ScalarField(ItemTable().Column("event_id"))),
      Batch(zorv::ScalarField(ItemTable().Column("batch"))),
      Index(zorv::ScalarField(ItemTable().Column("index_"))),
      Data(zorv::ScalarField(ItemTable().Column("data"))) {}

ItemModel NewItemModel(zorv::Metadata& meta) {
  auto mapper = std::make_shared<const ItemMapper>();
  meta.AddMapper(mapper);
  return ItemModel(std::move(mapper));
}

}  // namespace storage::sql::model
