#pragma once
// onMainQueue(receiver, f): a completion for a step that answers on another queue. Called there
// with the step's answer, it hops to the main queue and calls f(receiver, answer...) there, unless
// the receiver has gone by then: then the call is dropped, or, with a third argument, that one is
// called with the answer instead (a failure the user must still learn of). Make it on the main
// queue, where the receiver lives.
//
//   backend->sendCode(number, onMainQueue(this, [](Page& page, bool sent) { page.onCodeSent(sent); }));

#include "Application/Qt/MainQueue.h"

#include <QObject>
#include <QPointer>

#include <type_traits>
#include <utility>

namespace halvora::app {

// Through a main queue an environment hands in (routing's), else the Qt main queue.
template <class Receiver, class OnReceiver, class IfGone>
auto onMainQueue(platform::Executor queue, Receiver* receiver, OnReceiver onReceiver, IfGone ifGone)
{
    static_assert(std::is_base_of_v<QObject, Receiver>);
    return [queue = std::move(queue), receiver = QPointer<Receiver>(receiver), onReceiver = std::move(onReceiver),
               ifGone = std::move(ifGone)](auto... answer) {
        queue([receiver, onReceiver, ifGone, ... answer = std::move(answer)]() mutable {
            if (receiver) {
                onReceiver(*receiver, std::move(answer)...);
            } else {
                ifGone(std::move(answer)...);
            }
        });
    };
}

template <class Receiver, class OnReceiver>
auto onMainQueue(platform::Executor queue, Receiver* receiver, OnReceiver onReceiver)
{
    return onMainQueue(std::move(queue), receiver, std::move(onReceiver), [](auto&&...) {});
}

template <class Receiver, class OnReceiver, class IfGone>
auto onMainQueue(Receiver* receiver, OnReceiver onReceiver, IfGone ifGone)
{
    return onMainQueue(mainQueue(), receiver, std::move(onReceiver), std::move(ifGone));
}

template <class Receiver, class OnReceiver> auto onMainQueue(Receiver* receiver, OnReceiver onReceiver)
{
    return onMainQueue(mainQueue(), receiver, std::move(onReceiver), [](auto&&...) {});
}

} // namespace halvora::app
