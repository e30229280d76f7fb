// The failures of reading and writing pictures, each with the message the user sees.
// Commands throw them; the window's handler guard shows them in the error box.
#pragma once

#include <stdexcept>
#include <string>

namespace tallyspot {

class Exception : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class EFOpenError : public Exception {
 public:
  explicit EFOpenError(const std::string& path) : Exception("Cannot open file " + path) {}
};

class EFCreateError : public Exception {
 public:
  explicit EFCreateError(const std::string& path) : Exception("Cannot create file " + path) {}
};

class EReadError : public Exception {
 public:
  EReadError() : Exception("Stream read error") {}
};

class EWriteError : public Exception {
 public:
  EWriteError() : Exception("Stream write error") {}
};

class EInvalidGraphic : public Exception {
 public:
  EInvalidGraphic() : Exception("Bitmap image is not valid") {}

 protected:
  explicit EInvalidGraphic(const std::string& message) : Exception(message) {}
};

// libjpeg gave up; the number is libjpeg's own message code.
class EJPEG : public EInvalidGraphic {
 public:
  explicit EJPEG(int code) : EInvalidGraphic("JPEG error #" + std::to_string(code)), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

class EOutOfMemory : public Exception {
 public:
  EOutOfMemory() : Exception("Out of memory") {}
};

class EOutOfResources : public Exception {
 public:
  EOutOfResources() : Exception("Out of system resources") {}
};

}  // namespace tallyspot
