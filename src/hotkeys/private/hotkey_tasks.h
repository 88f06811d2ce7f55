#pragma once

// Work that the public calls of a platform layer hand to the one thread that
// owns the layer's state, run there in the order it came. Plain C++, like
// the rest of what the Windows layer is built from.

#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <utility>

namespace hotkeys {

class HotkeyTasks {
  public:
    // Queues `task`; the caller then wakes the owner thread and waits.
    std::future<bool> push(std::function<bool()> task)
    {
        std::packaged_task<bool()> packaged(std::move(task));
        std::future<bool> result = packaged.get_future();
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(packaged));
        return result;
    }

    // Takes back the task pushed last when the owner thread could not be
    // woken; false when that thread has taken it already.
    bool take_back()
    {
        std::lock_guard lock(mutex_);
        if (tasks_.empty())
            return false;
        tasks_.pop_back();
        return true;
    }

    // On the owner thread: runs every queued task, also those queued meanwhile.
    void run_all()
    {
        while (true) {
            std::packaged_task<bool()> task;
            {
                std::lock_guard lock(mutex_);
                if (tasks_.empty())
                    return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }

  private:
    std::mutex mutex_;
    std::deque<std::packaged_task<bool()>> tasks_;
};

} // namespace hotkeys
