// The one include of Boost.Asio for the desktop core. Boost 1.74's coroutine
// header uses std::exchange without including <utility>, so it comes first.
#ifndef QUARVANE_DESKTOP_CORE_ASIO_H_
#define QUARVANE_DESKTOP_CORE_ASIO_H_

#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quarvane::desktop {
namespace asio = boost::asio;
}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_CORE_ASIO_H_
