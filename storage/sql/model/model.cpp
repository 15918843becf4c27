/*
 * Registers the schema's tables with a new Metadata and opens a database handle over them. NewDB
 * builds the model first, then the engine, and sets the engine's logger, flags and pool limit
 * before zorv::DB takes ownership of it. A failed open returns early, so a caller gets both model
 * and handle or just an error.
 */
#include "storage/sql/model/model.h"

#include "base/format.h"
#include "sqlbuilder/engine.h"
#include "storage/sql/model/builder_logger.h"

namespace storage::sql::model {

Model NewModel() {
  std::shared_ptr<zorv::Metadata> meta = zorv::NewMetadata();
  zorv::Metadata& m = *meta;
  // Braced initialisation runs left to right: this is the registration order.
  return Model{
      meta,
      NewAccountModel(m),
      NewActorModel(m),
      NewEnvelopeModel(m),
      NewEventModel(m),
      NewItemModel(m),
      NewProcessModel(m),
      NewProcessLogEntryModel(m),
      NewProcessStateModel(m),
      NewRouteModel(m),
      NewRouteTargetModel(m),
      NewPipelineModel(m),
      NewGraphNodeModel(m),
      NewLogEntryModel(m),
  };
}

base::Result<OpenedDB> NewDB(std::string_view driver, std::string dsn, int max_open,
                             std::shared_ptr<vesk::Logger> logger, uint64_t log_flags) {
  Model model = NewModel();
  base::Result<std::unique_ptr<sqlbuilder::Engine>> engine =
      sqlbuilder::Engine::Open(driver, std::move(dsn));
  if (!engine.ok()) {
    return base::Error::Wrap(base::Format("DB engine initialization failed: %s", engine.error()),
                             engine.error());
  }
  (*engine)->SetLogger(std::make_shared<BuilderLogger>(std::move(logger)));
  (*engine)->SetLogFlags(log_flags);
  (*engine)->SetMaxOpenConns(max_open);
  // model.Meta is passed before the model is moved into the result, so the handle and the returned
  // model work from the same Metadata.
  std::unique_ptr<zorv::DB> db = zorv::DB::New(model.Meta, std::move(*engine));
  return OpenedDB{std::move(model), std::move(db)};
}

}  // namespace storage::sql::model
