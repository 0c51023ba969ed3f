// Records exchanged with the native side, keyed as the service keys them.

export interface Project {
  id: string;
  company_id: string;
  company_name?: string | null;
  name: string;
  default_description?: string | null;
  color?: string | null;
  archived_at?: string | null;
}

export interface TimeEntry {
  id: string;
  company_id: string;
  project_id: string;
  user_id?: string | null;
  date: string;
  hours: number;
  start_time?: string | null;
  end_time?: string | null;
  description?: string | null;
  billable?: boolean;
}

export interface TimeEntryInput {
  company_id: string;
  project_id: string;
  date: string;
  hours: number;
  start_time?: string;
  end_time?: string;
  description: string | null;
  billable: boolean;
  client_uuid?: string | null;
}

export interface LoginOutcome {
  requires_2fa: boolean;
  preferred_lang: string | null;
  user_id: string | null;
}

export interface TrayProject {
  id: string;
  name: string;
}

export interface RunningInfo {
  project_id: string;
  project_name: string;
  paused: boolean;
  stale: boolean;
}

export interface TrayLabels {
  stop: string;
  resume: string;
  recent_header: string;
  no_recent: string;
  show: string;
  quit: string;
}

export interface TrayActionPayload {
  action: string;
  project_id: string | null;
}
