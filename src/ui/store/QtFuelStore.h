#pragma once

#include "core/store/Executor.h"
#include "core/store/FuelStore.h"

#include <QObject>

#include <memory>

namespace meterly {

// The store under the Qt event loop: blocking reads run on threads of their
// own and their results come back to the main thread as queued calls; the
// store's observers become one signal.
class QtFuelStore : public QObject {
    Q_OBJECT
public:
    explicit QtFuelStore(FuelStore::Environment environment, QObject* parent = nullptr);
    // Ends the children of reads still running and waits for the reads at
    // most kQuitPatience (the process is quitting; nothing is shown).
    ~QtFuelStore() override;
    static constexpr std::chrono::milliseconds kQuitPatience{200};

    FuelStore& store() { return *m_store; }
    const FuelStore& store() const { return *m_store; }

signals:
    void changed(int property);
    // After every refresh that ran.
    void updated();

private:
    std::unique_ptr<ThreadExecutor> m_executor;
    std::unique_ptr<FuelStore> m_store;
};

} // namespace meterly
