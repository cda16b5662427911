/*
 * Builds the application context on a separate thread with a chosen stack size, then runs the
 * application on the caller's thread. Failures in either stage are printed to standard error and
 * turned into exit codes: 101 for the context, 1 for the run.
 */
#include "webshell/startup.hpp"

#include <pthread.h>

#include <iostream>

namespace webshell {

namespace {
struct Job {
  std::function<crv::Result<AppContext>()> build;
  std::optional<crv::Result<AppContext>> result;
};

// Each path through here fills job->result, which the joining thread relies on. An exception must
// not leave a thread's entry function, as that would end the process.
void* run_job(void* arg) {
  auto* job = static_cast<Job*>(arg);
  try {
    job->result = job->build();
  } catch (const std::exception& e) {
    job->result = crv::Result<AppContext>(crv::fail(std::string("panicked: ") + e.what()));
  } catch (...) {
    job->result = crv::Result<AppContext>(crv::fail("panicked"));
  }
  return nullptr;
}
}  // namespace

crv::Result<AppContext> build_context_on_own_thread(std::function<crv::Result<AppContext>()> build) {
  Job job{std::move(build), std::nullopt};
  pthread_attr_t attr;
  pthread_t thread;
  bool ok = pthread_attr_init(&attr) == 0;
  ok = ok && pthread_attr_setstacksize(&attr, kContextStackBytes) == 0;
  ok = ok && pthread_create(&thread, &attr, &run_job, &job) == 0;
  pthread_attr_destroy(&attr);
  // start_app compares against this exact text, so the two must change together.
  if (!ok) return crv::fail("unable to create thread with 8MiB stack");
  pthread_setname_np(thread, "app-context");
  // The job lives on this function's stack, so the join must come before returning and before
  // reading the result.
  pthread_join(thread, nullptr);
  return std::move(*job.result);
}

int start_app(std::function<crv::Result<AppContext>()> build,
              std::function<crv::Result<int>(const AppContext&)> run) {
  auto context = build_context_on_own_thread(std::move(build));
  if (!context) {
    const auto& err = context.error();
    if (err.outermost() == "unable to create thread with 8MiB stack") std::cerr << err.outermost() << "\n";
    else std::cerr << "the generated application context failed during creation: " << err.full() << "\n";
    return 101;
  }
  auto code = run(*context);
  if (!code) {
    std::cerr << "error while running the application: " << code.error().full() << "\n";
    return 1;
  }
  return *code;
}

}  // namespace webshell
