;; The zephrin start-up library: conversions, the definitions form of an
;; association list, the clean-up hook, output variables, string tables and
;; the perfect-hash code access.  It is compiled when zephrin is built and
;; loaded from memory at start-up; its last form yields the interpreter
;; version for the version check.
;; (ice-9 common-list), loaded on the first use of one of its names.
(module-autoload! (current-module) '(ice-9 common-list)
  '(reduce and? or? reduce-init remove-if-not delete-if! pick notany
    has-duplicates? butlast every remove-if set-difference union
    pick-mappings count-if uniq delete-if-not! find-if notevery some
    intersection adjoin member-if))

(define (identifier? x) (or (string? x) (symbol? x)))

(define (normalize-identifier x)
  (if (string? x) (string->symbol x) x))

(define (coerce->string x)
  (define (coercible? e)
    (or (string? e) (boolean? e) (char? e) (number? e) (symbol? e) (list? e)))
  (cond
   ((string? x) (string-append "\"" x "\""))
   ((eq? x #t) "#t")
   ((eq? x #f) "#f")
   ((char? x) (string x))
   ((number? x) (number->string x))
   ((symbol? x) (symbol->string x))
   ((list? x) (if (every coercible? x)
                  (apply string-append (map coerce->string x))))
   (else (error "Wrong type to coerce->string" x))))

(define (alist->zephrin-def lst . recursive)
  (define (nested? val)
    (and (pair? val) (pair? (car val)) (pair? (caar val))
         (identifier? (car (caar val)))))
  (string-append
   (if (null? recursive) "" "{\n")
   (apply string-append
          (map (lambda (pair)
                 (let ((val (cdr pair)))
                   (string-append
                    (coerce->string (normalize-identifier (car pair)))
                    " = "
                    (if (nested? val)
                        (alist->zephrin-def (car val) #t)
                        (coerce->string val))
                    ";\n")))
               lst))
   (if (null? recursive) "" "}")))

(define shell-cleanup "")
(define (add-cleanup t)
  (set! shell-cleanup (string-append shell-cleanup "\n" t "\n")))

(define tmp-dir "")
(define header-file "")
(define header-guard "")
(define zephrin-version "@VERSION@")
(define c-file-line-fmt "#line %2$d \"%1$s\"\n")

(catch #t (lambda () (read-enable 'curly-infix)) (lambda (k . args) #f))

(define (html-escape-encode str)
  (string-substitute str '("&" "<" ">") '("&amp;" "&lt;" "&gt;")))

(define stt-table   (make-hash-table 31))
(define stt-curr    stt-table)
(define stt-idx-tbl stt-table)
(define stt-idx     0)

(define (insert-suspended susp-name)
  (out-resume susp-name)
  (out-pop #t))

(define (string-table-new st-name)
  (set! stt-curr (make-hash-table 31))
  (hash-set! stt-table st-name stt-curr)
  (out-push-new)
  (out-suspend st-name)
  (set! stt-idx-tbl (make-hash-table 31))
  (hash-create-handle! stt-curr "string-indexes" stt-idx-tbl)
  (hash-create-handle! stt-curr "current-index" 0)
  "")

(define (string-table-add st-name str-val)
  (set! stt-curr (hash-ref stt-table st-name))
  (set! stt-idx-tbl (hash-ref stt-curr "string-indexes"))
  (set! stt-idx (hash-ref stt-idx-tbl str-val))
  (if (not (number? stt-idx))
      (begin
        (set! stt-idx (hash-ref stt-curr "current-index"))
        (zp-fprintf st-name "/* %5d */ %s \"\\0\"\n" stt-idx (c-string str-val))
        (hash-create-handle! stt-idx-tbl str-val stt-idx)
        (hash-set! stt-curr "current-index"
                   (+ stt-idx (string-length str-val) 1))))
  stt-idx)

(define (string-table-add-ref st-name str-val)
  (string-append st-name "+"
                 (number->string (string-table-add st-name str-val))))

(define (emit-string-table st-name)
  (let* ((curr (hash-ref stt-table st-name))
         (size (hash-ref curr "current-index")))
    (zp-fprintf 0 "\nstatic char const %s[%d] =\n" st-name size)
    (out-resume st-name)
    (emit (shell (string-append
                  "sed -e 's/^ /      /' -e '$s/\" \"\\\\0\"$/\";/' -e 's/\" \"\\\\0/\\\\0/' <<'_EOF_'\n"
                  (out-pop #t)
                  "_EOF_")))
    (emit "\n")))

(define (string-table-size st-name)
  (hash-ref (hash-ref stt-table st-name) "current-index"))

(define (gperf-code gp-name)
  (shellf "sed -e '1,/^#line/d' -e '/#include/d' -e '/#line/d' -e '/^[[:blank:]]*$/d' -e 's/^const struct /static const struct /' -e '/^int main(/,$d' \"${gpdir}/%s.c\""
          gp-name))

(define (stack-join j-str zp-name)
  (join j-str (stack zp-name)))

(version)
