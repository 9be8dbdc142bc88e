/*
 * Records session frames into a movie file through a shared Recording that passes between the
 * callers' threads and the serial writing queue. startRecording() publishes the recording under
 * the mutex and opens the writer on the queue. receive() queues each frame and counts
 * pendingFrames. write() encodes a frame and updates recordedDuration_ only for the current
 * recording. A stop and a failed open both queue finish(), which closes the writer, removes an
 * empty movie and reports to the delegate on the global queue. Every task for a recording runs on
 * the same serial queue, so finish() comes after all of that recording's queued frames.
 */
#include "platform/videocapture/VideoCaptureMovieFileOutput.h"

#include "platform/videocapture/MovieFileWriter.h"

namespace orvella {

struct VideoCaptureMovieFileOutput::Recording {
  std::filesystem::path file;
  std::shared_ptr<MovieFileRecordingDelegate> delegate;
  // Writing queue only.
  std::unique_ptr<MovieFileWriter> writer;
  std::optional<std::string> error;
  // Under the output's mutex.
  int pendingFrames = 0;
};

std::shared_ptr<VideoCaptureMovieFileOutput> VideoCaptureMovieFileOutput::create() {
  return std::shared_ptr<VideoCaptureMovieFileOutput>(new VideoCaptureMovieFileOutput());
}

void VideoCaptureMovieFileOutput::startRecording(const std::filesystem::path& file,
                                                 std::shared_ptr<MovieFileRecordingDelegate> delegate) {
  // Ending the previous recording first puts its finish() ahead of the new writer's creation on
  // the serial queue.
  stopRecording();
  auto recording = std::make_shared<Recording>();
  recording->file = file;
  recording->delegate = std::move(delegate);
  {
    std::lock_guard lock(mutex_);
    recording_ = recording;
    recordedDuration_ = 0;
  }
  queue_.async([self = shared_from_this(), recording] {
    std::string error;
    recording->writer = MovieFileWriter::create(recording->file, error);
    if (recording->writer) return;
    recording->error = error;
    // Nothing can be recorded: the recording ends at once.
    {
      std::lock_guard lock(self->mutex_);
      // The recording is cleared only if no later startRecording() has replaced it, so a newer
      // recording survives this failure.
      if (self->recording_ == recording) self->recording_.reset();
    }
    self->finish(recording);
  });
}

void VideoCaptureMovieFileOutput::stopRecording() {
  std::shared_ptr<Recording> recording;
  {
    std::lock_guard lock(mutex_);
    recording = std::move(recording_);
    recording_.reset();
  }
  if (recording) {
    queue_.async([self = shared_from_this(), recording] { self->finish(recording); });
  }
}

bool VideoCaptureMovieFileOutput::isRecording() const {
  std::lock_guard lock(mutex_);
  return recording_ != nullptr;
}

double VideoCaptureMovieFileOutput::recordedDuration() const {
  std::lock_guard lock(mutex_);
  return recordedDuration_;
}

void VideoCaptureMovieFileOutput::waitUntilWritten() const { queue_.sync([] {}); }

void VideoCaptureMovieFileOutput::receive(const VideoSampleBuffer& sample) {
  if (!sample.imageBuffer) return;
  std::lock_guard lock(mutex_);
  // A frame is dropped while no recording is current or 8 frames already wait. For example, a
  // ninth frame that arrives before any has been written is skipped.
  if (!recording_ || recording_->pendingFrames >= kMaxPendingFrames) return;
  ++recording_->pendingFrames;
  // The current recording is captured with the frame, so a frame accepted before a stop or restart
  // still goes to the recording it was accepted for.
  queue_.async([weak = weak_from_this(), recording = recording_, sample] {
    if (auto self = weak.lock()) self->write(recording, sample);
  });
}

void VideoCaptureMovieFileOutput::sessionStopped() { stopRecording(); }

void VideoCaptureMovieFileOutput::write(const std::shared_ptr<Recording>& recording, const VideoSampleBuffer& sample) {
  bool recorded = false;
  // After the first write error the recording stays failed and later frames are skipped, yet each
  // one still lowers pendingFrames below.
  if (recording->writer && !recording->error) {
    std::string error;
    if (recording->writer->write(*sample.imageBuffer, sample.presentationTimeStamp.seconds(),
                                 sample.duration.isValid() ? sample.duration.seconds() : 0, error)) {
      recorded = true;
    } else {
      recording->error = error;
    }
  }
  std::lock_guard lock(mutex_);
  --recording->pendingFrames;
  if (recorded && recording_ == recording) recordedDuration_ = recording->writer->duration();
}

void VideoCaptureMovieFileOutput::finish(const std::shared_ptr<Recording>& recording) {
  if (recording->writer) {
    std::string error;
    if (!recording->writer->finish(error) && !recording->error) recording->error = error;
    const double duration = recording->writer->duration();
    const bool empty = recording->writer->frameCount() == 0;
    recording->writer.reset();
    // A movie without a frame is no movie: nothing is left behind.
    if (empty) {
      std::error_code ignored;
      std::filesystem::remove(recording->file, ignored);
    }
    std::lock_guard lock(mutex_);
    // The final duration replaces the running figure only when no recording is current, so a
    // recording started since keeps its own figure.
    if (!recording_) recordedDuration_ = duration;
  }
  if (!recording->delegate) return;
  rt::DispatchQueue::global().async([self = shared_from_this(), recording, connections = connections()] {
    recording->delegate->fileOutputDidFinishRecording(*self, recording->file, connections, recording->error);
  });
}

}  // namespace orvella
