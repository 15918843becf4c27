// The mappers and models of account, actor, envelope, event and item.

#include "storage/sql/model/models.h"
#include "storage/sql/model/table_mapper_impl.h"

namespace storage::sql::model {

// Instantiates the whole mapper class here, where table_mapper_impl.h is included; sources that
// use it through models.h can link to this copy.
template class TableMapper<Account>;
template class TableMapper<Actor>;
template class TableMapper<Envelope>;
template class TableMapper<Event>;
template class TableMapper<Item>;

// A call makes and registers a new mapper, so NewModel calls this once per Metadata; the call
// order there, not the order here, is the registration order.
AccountModel NewAccountModel(zorv::Metadata& meta) { return NewTableModel<AccountModel>(meta); }
ActorModel NewActorModel(zorv::Metadata& meta) { return NewTableModel<ActorModel>(meta); }
EnvelopeModel NewEnvelopeModel(zorv::Metadata& meta) { return NewTableModel<EnvelopeModel>(meta); }
EventModel NewEventModel(zorv::Metadata& meta) { return NewTableModel<EventModel>(meta); }
ItemModel NewItemModel(zorv::Metadata& meta) { return NewTableModel<ItemModel>(meta); }

}  // namespace storage::sql::model
