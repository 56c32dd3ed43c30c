// Stands in for a Turkish or Azeri system locale. The test runner's own default locale does not
// follow the environment, so a case change that goes by the system locale would look right in
// every test; with this in place it dots the capital I ("PAİR") and drops the dot of the small
// one ("ı"), as it does in such a window.
const upper = String.prototype.toUpperCase;
const lower = String.prototype.toLowerCase;
const localeUpper = String.prototype.toLocaleUpperCase;
const localeLower = String.prototype.toLocaleLowerCase;

export function useTurkishSystemCase(): () => void {
  String.prototype.toLocaleUpperCase = function (this: string) {
    return upper.call(this.replace(/i/g, "\u0130"));
  };
  String.prototype.toLocaleLowerCase = function (this: string) {
    return lower.call(this.replace(/I/g, "\u0131").replace(/\u0130/g, "i"));
  };
  return () => {
    String.prototype.toLocaleUpperCase = localeUpper;
    String.prototype.toLocaleLowerCase = localeLower;
  };
}
