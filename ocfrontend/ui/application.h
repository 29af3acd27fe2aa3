// The application object of the class library: the title, the forms it
// creates (the first one created is the main form, and a form's creation
// event runs right after its constructor), the main loop, and the end of the
// program. Closing the main form ends the program. The forms are destroyed
// at the end, the last created first.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "ocfrontend/ui/skinned_form.h"

namespace ferrox {

// Thrown by a form's constructor that ends the program there: no other form
// is created and the main loop does not run.
class ProgramEnd : public std::exception {
 public:
  const char* what() const noexcept override { return "the program ends"; }
};

class TApplication {
 public:
  explicit TApplication(Environment& env) : env_(env), title_(env.exeName) {}
  ~TApplication() { DestroyForms(); }
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  const std::string& Title() const { return title_; }
  void SetTitle(std::string title) { title_ = std::move(title); }

  // Constructs a form, then runs its creation event. Null once the program
  // is ending, or when the form's construction ended it.
  template <typename Form, typename... Args>
  Form* CreateForm(Args&&... args) {
    if (terminated_) return nullptr;
    try {
      auto form = std::make_unique<Form>(std::forward<Args>(args)...);
      Form* raw = form.get();
      forms_.push_back(std::move(form));
      raw->FormCreate();
      if (!main_) SetMainForm(raw);
      return raw;
    } catch (const ProgramEnd&) {
      Terminate();
      return nullptr;
    }
  }

  SkinnedForm* MainForm() const { return main_; }
  const std::vector<std::unique_ptr<SkinnedForm>>& Forms() const { return forms_; }

  // Shows the main form and runs the loop until the program ends.
  void Run();
  void Terminate();
  bool Terminated() const { return terminated_; }
  void DestroyForms();

 private:
  void SetMainForm(SkinnedForm* form);

  Environment& env_;
  std::string title_;
  std::vector<std::unique_ptr<SkinnedForm>> forms_;
  SkinnedForm* main_ = nullptr;
  bool terminated_ = false;
};

}  // namespace ferrox
