#pragma once

#include <memory>
#include <string_view>

namespace cloakline {

// The process-wide debug log. Off until the run routine decides on debug mode;
// while off, nothing reaches the sink. Credentials written into an address
// ("socks5://user:pass@host:port") reach it as "***".
class DebugLog {
  public:
    class Sink {
      public:
        virtual ~Sink() = default;
        // tag is empty for untagged messages.
        virtual void Write(std::string_view message, std::string_view tag) = 0;
    };

    static void SetActive(bool active);
    static bool Active();
    static void SetSink(std::shared_ptr<Sink> sink);

    static void Log(std::string_view message);
    static void Log(std::string_view message, std::string_view tag);
};

}  // namespace cloakline
