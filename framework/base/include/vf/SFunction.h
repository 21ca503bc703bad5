#pragma once
// A function object over a binder result: SFunction<bool(const VFString&)> f(SBind(pred, key));
// copies share the bound storage.

#include "vf/SBind.h"
#include "vf/SSharedPtr.h"

namespace VelmoraFramework {

template <class Signature>
class SFunction;

template <class R, class X>
class SFunction<R(X)> {
public:
    typedef R (*Invoke)(SInvokerStorageBase*, X);

    template <class F, class A1>
    SFunction(const SSharedPtr<SInvokerStorage1<F, A1>>& storage)  // NOLINT(google-explicit-constructor)
        : m_invoke(&SInvoker1<SInvokerStorage1<F, A1>, F>::DoInvoke), m_storage(storage) {}

    template <class F, class A1, class A2>
    SFunction(const SSharedPtr<SInvokerStorage2<F, A1, A2>>& storage)  // NOLINT(google-explicit-constructor)
        : m_invoke(&SInvoker2<SInvokerStorage2<F, A1, A2>, F>::DoInvoke), m_storage(storage) {}

    R operator()(X x) const { return m_invoke(m_storage.get(), x); }

private:
    Invoke m_invoke;
    SSharedPtr<SInvokerStorageBase> m_storage;
};

}  // namespace VelmoraFramework
