/*
 * Ties the program's end to the main form's closing.
 */
#include "ocfrontend/ui/application.h"

namespace ferrox {

void TApplication::SetMainForm(SkinnedForm* form) {
  main_ = form;
  // A handler set in FormCreate is kept and runs before Terminate, because CreateForm calls
  // FormCreate first.
  auto previous = form->OnClosed;
  form->OnClosed = [this, previous] {
    if (previous) previous();
    Terminate();
  };
}

void TApplication::Run() {
  if (terminated_) return;
  if (main_) main_->show();
  env_.loops->Run();
}

void TApplication::Terminate() {
  if (terminated_) return;
  terminated_ = true;
  env_.loops->Quit();
}

void TApplication::DestroyForms() {
  main_ = nullptr;
  while (!forms_.empty()) forms_.pop_back();
}

}  // namespace ferrox
