#include "ui/store/QtFuelStore.h"

#include "platform/ChildProcess.h"

#include <QMetaObject>

namespace meterly {

QtFuelStore::QtFuelStore(FuelStore::Environment environment, QObject* parent)
    : QObject(parent)
    , m_executor(std::make_unique<ThreadExecutor>(
          [this](Executor::Continuation continuation) {
              // Queued on this object: once it is gone, Qt drops what is still queued.
              QMetaObject::invokeMethod(this, std::move(continuation), Qt::QueuedConnection);
          },
          kQuitPatience))
    , m_store(std::make_unique<FuelStore>(std::move(environment), *m_executor))
{
    m_store->addObserver([this](FuelStore::Property property) { emit changed(static_cast<int>(property)); });
    m_store->didUpdate = [this] { emit updated(); };
}

QtFuelStore::~QtFuelStore()
{
    // Quitting: the children of running reads go at once (their process groups
    // with them), which ends the reads; one that still lingers is not waited
    // for. The jobs first: their continuations are queued here and refer to
    // the store.
    ChildProcess::killAll();
    m_executor.reset();
    m_store.reset();
}

} // namespace meterly
