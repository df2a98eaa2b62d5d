// Preparing a character takes a few tens of milliseconds; a screen that shows several at
// once (the character picker) queues them so that each runs in a task of its own and the
// page keeps answering. Failures are logged once and not tried again.
import { logOnce } from "./live";
import { cachedVolume, prepareAvatar, type AvatarDefinition } from "./volume";

interface Job {
  def: AvatarDefinition;
  waiting: Set<() => void>;
}

const jobs = new Map<AvatarDefinition, Job>();
const failed = new Set<AvatarDefinition>();
let scheduled = false;

function runNext() {
  scheduled = false;
  const job = jobs.values().next().value;
  if (!job) return;
  jobs.delete(job.def);
  try {
    prepareAvatar(job.def);
  } catch (e) {
    failed.add(job.def);
    logOnce(`${job.def.id} preparation`, e);
  }
  for (const done of job.waiting) done();
  schedule();
}

function schedule() {
  if (scheduled || jobs.size === 0) return;
  scheduled = true;
  setTimeout(runNext, 0);
}

export function preparationFailed(def: AvatarDefinition): boolean {
  return failed.has(def);
}

// Calls `done` once the definition is prepared (or has failed); answers a cancel.
export function prepareSoon(def: AvatarDefinition, done: () => void): () => void {
  if (cachedVolume(def) || failed.has(def)) {
    done();
    return () => {};
  }
  let job = jobs.get(def);
  if (!job) {
    job = { def, waiting: new Set() };
    jobs.set(def, job);
  }
  job.waiting.add(done);
  schedule();
  const mine = job;
  return () => {
    mine.waiting.delete(done);
    if (mine.waiting.size === 0) jobs.delete(def);
  };
}
