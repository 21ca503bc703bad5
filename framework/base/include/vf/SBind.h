#pragma once
// Binders: a function pointer with copies of its leading arguments in shared storage. The bound
// values always come first in the call and the call-time argument last.

#include "vf/SSharedPtr.h"

namespace VelmoraFramework {

class SInvokerStorageBase {
public:
    virtual ~SInvokerStorageBase() {}
};

template <class F, class A1>
class SInvokerStorage1 : public SInvokerStorageBase {
public:
    SInvokerStorage1(F f, const A1& a1) : m_f(f), m_a1(a1) {}

    F m_f;
    A1 m_a1;
};

template <class F, class A1, class A2>
class SInvokerStorage2 : public SInvokerStorageBase {
public:
    SInvokerStorage2(F f, const A1& a1, const A2& a2) : m_f(f), m_a1(a1), m_a2(a2) {}

    F m_f;
    A1 m_a1;
    A2 m_a2;
};

// Binds an output argument by reference: the caller's object, which must outlive every call.
template <class T>
class SInvokerRefWrapper {
public:
    explicit SInvokerRefWrapper(T& object) : m_object(&object) {}
    T& get() const { return *m_object; }

private:
    T* m_object;
};

template <class T>
struct SInvokerArg {
    static const T& Get(const T& value) { return value; }
};

template <class T>
struct SInvokerArg<SInvokerRefWrapper<T>> {
    static T& Get(const SInvokerRefWrapper<T>& ref) { return ref.get(); }
};

// The result and call-time (last) argument types of a bound function pointer.
template <class F>
struct SInvokerSignature;

template <class R, class P1, class X>
struct SInvokerSignature<R (*)(P1, X)> {
    typedef R Result;
    typedef X Argument;
};

template <class R, class P1, class P2, class X>
struct SInvokerSignature<R (*)(P1, P2, X)> {
    typedef R Result;
    typedef X Argument;
};

template <class S, class F>
struct SInvoker1 {
    typedef typename SInvokerSignature<F>::Result Result;
    typedef typename SInvokerSignature<F>::Argument Argument;

    static Result DoInvoke(SInvokerStorageBase* storage, Argument x) {
        S* s = static_cast<S*>(storage);
        return s->m_f(SInvokerArg<decltype(s->m_a1)>::Get(s->m_a1), x);
    }
};

template <class S, class F>
struct SInvoker2 {
    typedef typename SInvokerSignature<F>::Result Result;
    typedef typename SInvokerSignature<F>::Argument Argument;

    static Result DoInvoke(SInvokerStorageBase* storage, Argument x) {
        S* s = static_cast<S*>(storage);
        return s->m_f(SInvokerArg<decltype(s->m_a1)>::Get(s->m_a1),
                      SInvokerArg<decltype(s->m_a2)>::Get(s->m_a2), x);
    }
};

template <class F, class A1>
SSharedPtr<SInvokerStorage1<F, A1>> SBind(F f, const A1& a1) {
    return SSharedPtr<SInvokerStorage1<F, A1>>(new SInvokerStorage1<F, A1>(f, a1));
}

template <class F, class A1, class A2>
SSharedPtr<SInvokerStorage2<F, A1, A2>> SBind(F f, const A1& a1, const A2& a2) {
    return SSharedPtr<SInvokerStorage2<F, A1, A2>>(new SInvokerStorage2<F, A1, A2>(f, a1, a2));
}

}  // namespace VelmoraFramework
