#include "platform/image/RowBands.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include <opencv2/core/utility.hpp>

namespace orvella::RowBands {
namespace {

// The band workers: threads that sleep until a call hands them bands (no spinning between calls,
// so an idle budget costs no CPU). One call at a time uses them; a call made while they are busy
// (another thread's, or a band's own) runs its bands on its own thread.
//
// `mutex_` guards the job, the generation, the worker count and `working_`; bands are taken with
// `next_` without it.
class BandWorkers {
 public:
  static BandWorkers& shared() {
    static auto* workers = [] {
      auto* w = new BandWorkers;  // lives for the process; its threads never join
      w->setBudget(2);
      return w;
    }();
    return *workers;
  }

  int budget() const { return budget_.load(); }

  void setBudget(int threads) {
    budget_ = std::max(1, threads);
    std::lock_guard lock(mutex_);
    while (static_cast<int>(threads_.size()) < budget_ - 1) {
      threads_.emplace_back([this, index = static_cast<int>(threads_.size())] { work(index); });
    }
  }

  // Runs band(0 ... bands - 1) on the caller and the workers; false when they are busy.
  bool run(int bands, const std::function<void(int)>& band) {
    std::unique_lock lock(mutex_);
    if (busy_) return false;
    busy_ = true;
    job_ = &band;
    bandCount_ = bands;
    next_ = 0;
    ++generation_;
    lock.unlock();
    wake_.notify_all();
    for (int b; (b = next_.fetch_add(1)) < bands;) band(b);
    lock.lock();
    // Workers that took a band are done with it before the job goes; late ones find none left.
    done_.wait(lock, [&] { return working_ == 0; });
    job_ = nullptr;
    busy_ = false;
    return true;
  }

 private:
  void work(int index) {
    std::uint64_t seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return generation_ != seen && job_ != nullptr; });
      seen = generation_;
      // A budget lowered since the thread started leaves it asleep.
      if (index >= budget_ - 1) continue;
      const std::function<void(int)>* band = job_;
      const int bands = bandCount_;
      ++working_;
      lock.unlock();
      for (int b; (b = next_.fetch_add(1)) < bands;) (*band)(b);
      lock.lock();
      if (--working_ == 0) done_.notify_all();
    }
  }

  std::atomic<int> budget_{2};
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::vector<std::thread> threads_;
  bool busy_ = false;
  const std::function<void(int)>* job_ = nullptr;
  int bandCount_ = 0;
  std::atomic<int> next_{0};
  std::uint64_t generation_ = 0;
  int working_ = 0;
};

}  // namespace

void forEach(int rows, int minRowsPerBand, const std::function<void(int, int)>& fn) {
  if (rows <= 0) return;
  BandWorkers& workers = BandWorkers::shared();
  const int minRows = std::max(1, minRowsPerBand);
  const int threads = workers.budget();
  // A few bands per thread even out bands of uneven cost.
  const int bands = std::clamp(rows / minRows, 1, threads * 4);
  if (bands == 1 || threads == 1) {
    fn(0, rows);
    return;
  }
  const int perBand = (rows + bands - 1) / bands;
  const std::function<void(int)> band = [&](int b) {
    const int begin = b * perBand, end = std::min(rows, begin + perBand);
    if (begin < end) fn(begin, end);
  };
  if (!workers.run(bands, band)) {
    for (int b = 0; b < bands; ++b) band(b);
  }
}

void setThreadBudget(int threads) {
  BandWorkers::shared().setBudget(threads);
  // OpenCV's own parallel work runs on the calling thread: its pool's workers wait for work by
  // spinning, which cost the segmenter's network 40 % more CPU for no shorter frames.
  cv::setNumThreads(1);
}

int threadBudget() { return BandWorkers::shared().budget(); }

}  // namespace orvella::RowBands
