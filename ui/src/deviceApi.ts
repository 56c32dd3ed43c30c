// The device's HTTP endpoints, each named once with the path or URL it is reached at. Folder and
// file names are encoded as one query value each (encodeURIComponent), so a name holding "&", "#",
// "?" or "%" stays one value; a download ticket goes out as the device issued it.

const enc = encodeURIComponent;

/** The address the native transfers take: host and port, without a scheme. */
export const deviceAddress = (d: { ip: string; port: number }) => `${d.ip}:${d.port}`;

/** The full URL of an endpoint path at one port of the device. */
export const deviceUrl = (ip: string, port: number, path: string) => `https://${ip}:${port}${path}`;

export const deviceApi = {
  /** POST { pin }: answers the token and the certificate's fingerprint. */
  auth: "/api/auth",
  volumes: "/api/volumes",
  browse: (folder: string) => "/api/browse?path=" + enc(folder),
  mkdir: "/api/mkdir",
  delete: "/api/delete",
  rename: "/api/rename",
  /** POST { path }: answers a one-time ticket for the download URL. */
  downloadTicket: "/api/download-ticket",
  download: (ticket: string, path: string) => `/api/download?ticket=${ticket}&path=${enc(path)}`,
  upload: (folder: string, fileName: string) => `/api/upload?path=${enc(folder)}&filename=${enc(fileName)}`,
  install: (fileName: string, isXapk: boolean) =>
    `${isXapk ? "/api/install-xapk-remote" : "/api/install-remote"}?file=${enc(fileName)}`,
} as const;
