// The update panel's state, shared by the sidebar badge and Settings.
export interface UpdateState {
  available: string | null;
  checking: boolean;
  installing: boolean;
  succeeded: boolean;
  error: string;
}

export const INITIAL_UPDATE_STATE: UpdateState = {
  available: null,
  checking: false,
  installing: false,
  succeeded: false,
  error: "",
};
