#include "shell/gtk/main_queue.h"

#include <glib.h>

namespace velquist::shell::gtk {

MainQueue::MainQueue() : main_thread_(std::this_thread::get_id()) {}

MainQueue::~MainQueue() {
  std::lock_guard lock(mutex_);
  if (scheduled_) g_idle_remove_by_data(this);
}

bool MainQueue::post(Job job) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  jobs_.push_back(std::move(job));
  if (!scheduled_) {
    scheduled_ = true;
    // One source drains everything queued so far, so jobs run in the order they were posted.
    g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain_source, this, nullptr);
  }
  return true;
}

int MainQueue::drain_source(void* self) {
  static_cast<MainQueue*>(self)->drain();
  return G_SOURCE_REMOVE;
}

void MainQueue::drain() {
  std::deque<Job> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(jobs_);
    scheduled_ = false;
  }
  for (auto& job : batch) job(true);
}

void MainQueue::close() {
  std::deque<Job> left;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    left.swap(jobs_);
    // A source still attached finds the queue empty; removing it keeps `this` out of GLib.
    if (scheduled_) {
      g_idle_remove_by_data(this);
      scheduled_ = false;
    }
  }
  for (auto& job : left) job(false);
}

}  // namespace velquist::shell::gtk
