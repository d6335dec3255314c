// The stream events answering one request body.
export function demoEvents(body: unknown): { event: string; data: unknown }[];
