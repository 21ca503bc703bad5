#pragma once
// Replaceable tables of system calls. Code that makes calls which no test can make fail on demand
// (a send refused on a writable socket, a failing name look-up, the usblp driver, the USB
// backend) makes them through a table: a struct of function pointers with a static System()
// that answers the real one. A test installs a table of its own for a scope.
//
//   struct SFooCalls { int (*bar)(int); static const SFooCalls& System(); };
//   SSystemCalls<SFooCalls>::Get().bar(1);
//   SScopedSystemCalls<SFooCalls> installed(testTable);  // in a test

#include <atomic>

namespace VelmoraFramework {

template <class Table>
class SSystemCalls {
public:
    // The table in use: the system's unless another is installed.
    static const Table& Get() { return *Slot().load(std::memory_order_acquire); }
    // Installs a table that outlives its installation (null: the system's); answers the table in
    // use before.
    static const Table* Install(const Table* table) {
        return Slot().exchange(table != nullptr ? table : &Table::System(), std::memory_order_acq_rel);
    }

private:
    static std::atomic<const Table*>& Slot() {
        static std::atomic<const Table*> slot(&Table::System());
        return slot;
    }
};

// Installs a table for the lifetime of the object and then puts the previous one back.
template <class Table>
class SScopedSystemCalls {
public:
    explicit SScopedSystemCalls(const Table& table) : m_previous(SSystemCalls<Table>::Install(&table)) {}
    ~SScopedSystemCalls() { SSystemCalls<Table>::Install(m_previous); }
    SScopedSystemCalls(const SScopedSystemCalls&) = delete;
    SScopedSystemCalls& operator=(const SScopedSystemCalls&) = delete;

private:
    const Table* m_previous;
};

}  // namespace VelmoraFramework
